// Builds a control tree from a layout XML (pugixml; names ignore ASCII case).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "uikit/controls.h"

namespace DuiLib {

class CPaintManagerUI;

// Makes controls for tags the kit does not know.
class IDialogBuilderCallback {
 public:
  virtual ~IDialogBuilderCallback() = default;
  virtual CControlUI* CreateControl(const wchar_t* className) = 0;
};

class CDialogBuilder {
 public:
  using ControlFactory = std::function<CControlUI*()>;
  // Makes the kit build `tag` with the factory (e.g. the program's own controls).
  static void RegisterControl(const std::wstring& tag, ControlFactory factory);

  // `xml` is a layout id from res.xml, a skin path, or XML text starting with
  // "<". The <Window> element's "size" becomes the manager's initial size, its
  // other attributes the manager's window attributes; <Include source>,
  // <Font>, <Style> and <Default> inside it are read first.
  // Null when the layout cannot be read or has no control.
  std::unique_ptr<CControlUI> Create(const std::wstring& xml, const wchar_t* type = nullptr,
                                     IDialogBuilderCallback* callback = nullptr, CPaintManagerUI* manager = nullptr);
};

}  // namespace DuiLib
