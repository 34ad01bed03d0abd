// Pages on top of each other; one is shown.
#pragma once

#include "uikit/controls.h"

namespace DuiLib {

class CTabLayoutUI : public CContainerUI {
 public:
  const wchar_t* GetClass() const override { return L"TabLayoutUI"; }
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void SetPos(const RECT& rect) override;
  void DoPaint(cairo_t* cr, PaintStats& stats) override;
  CControlUI* FindControlAt(POINT point) override;
  // False for an index outside the pages.
  bool SelectItem(int index);
  int GetCurSel() const { return m_current; }
  // The shown page under the point (the current one here); null when none.
  virtual CControlUI* PageAt(POINT point) const;

 private:
  int m_current = 0;
};

}  // namespace DuiLib
