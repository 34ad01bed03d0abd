// Builds a control tree from a layout XML (pugixml; names ignore ASCII case).
#pragma once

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
  // `xml` is a layout id from res.xml, a skin path, or XML text starting with
  // "<". The <Window> element's "size" becomes the manager's initial size.
  // Null when the layout cannot be read or has no control.
  std::unique_ptr<CControlUI> Create(const std::wstring& xml, const wchar_t* type = nullptr,
                                     IDialogBuilderCallback* callback = nullptr, CPaintManagerUI* manager = nullptr);
};

}  // namespace DuiLib
