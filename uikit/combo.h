// Combo box: shows the selected row and opens a drop box below itself listing
// its rows (list label elements); picking one sends "itemselect" (wParam new
// index, lParam old), also for the row already selected (then both are that
// row), while SelectItem of the selected row sends nothing. The drop box is a
// tool window owned by the combo's window; it closes on a pick, Escape, or a
// click or wheel turn in that window.
#pragma once

#include <memory>
#include <string>

#include "uikit/list.h"
#include "uikit/notify.h"

namespace DuiLib {

class CComboWnd;

class CComboUI : public CContainerUI, public IListOwnerUI, public IMessageFilterUI {
 public:
  CComboUI();
  ~CComboUI() override;
  const wchar_t* GetClass() const override { return L"ComboUI"; }
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void SetPos(const RECT& rect) override;
  void DoPaint(cairo_t* cr, PaintStats& stats) override;
  CControlUI* FindControlAt(POINT point) override;
  bool IsMouseTarget() const override { return true; }
  // Opens the drop box (sends "dropdown"); false when hidden, disabled or empty.
  bool Activate() override;
  // The selected row's text.
  std::wstring GetShownText() const override;

  // Rows: label elements added with Add; RemoveAll keeps them alive like Remove.
  void RemoveAll();
  bool SelectItem(int index, bool takeFocus = false, bool triggerEvent = true) override;
  int GetCurSel() const override;
  uint32_t ItemBkColor(bool selected, bool hot) const override;
  uint32_t ItemTextColor(bool selected, bool hot) const override;
  // Width 0 follows the combo; the height is the most the box takes.
  void SetDropBoxSize(SIZE size);
  SIZE GetDropBoxSize() const;

  bool IsDropOpen() const { return m_drop != nullptr; }
  HWND GetDropWindow() const;
  void CloseDropBox();
  // Unknown glyphs of the drop box's last paint.
  int GetDropUnknownGlyphs() const { return m_dropUnknownGlyphs; }

  // While open: a click or wheel in the combo's window closes the box.
  LRESULT MessageHandler(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override;

 private:
  friend class CComboWnd;
  void Reindex();
  void DropClosed();
  // A row picked in the drop box (pointer or Enter).
  void PickItem(int index);

  int m_curSel = -1;
  SIZE m_dropSize;
  uint32_t m_colors[6] = {0, 0xFFE8E8E8, 0xFFD0D8E8, 0, 0, 0};
  uint32_t m_dropBkColor = 0xFFFFFFFF, m_dropBorderColor = 0xFF808080, m_arrowColor = 0xFF808080;
  std::wstring m_normalImage, m_hotImage, m_pushedImage, m_disabledImage;
  std::wstring m_itemTextPadding;  // "itemtextpadding": given to rows that have none
  CComboWnd* m_drop = nullptr;
  int m_dropUnknownGlyphs = 0;
};

}  // namespace DuiLib
