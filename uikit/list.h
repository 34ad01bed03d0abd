// Lists: a vertically scrolling layout whose elements can be selected, and
// the elements themselves (a label row, or a container of other controls).
// The combo box uses the label rows too.
#pragma once

#include <string>

#include "uikit/controls.h"

namespace DuiLib {

// What a list element asks of whatever holds it (a list or a combo).
class IListOwnerUI {
 public:
  virtual ~IListOwnerUI() = default;
  // Selects the element at index; sends "itemselect" (wParam new, lParam old) when it changed.
  virtual bool SelectItem(int index, bool takeFocus = false, bool triggerEvent = true) = 0;
  virtual int GetCurSel() const = 0;
  // Colours of the rows (ARGB, 0 = none).
  virtual uint32_t ItemBkColor(bool selected, bool hot) const = 0;
  virtual uint32_t ItemTextColor(bool selected, bool hot) const = 0;
};

// One text row: selected and hot states drawn by the owner's colours; a click
// selects it and sends "itemclick".
class CListLabelElementUI : public CLabelUI {
 public:
  const wchar_t* GetClass() const override { return L"ListLabelElementUI"; }
  void DoPaint(cairo_t* cr, PaintStats& stats) override;
  bool IsMouseTarget() const override { return m_owner != nullptr; }
  bool Activate() override;
  void SetOwner(IListOwnerUI* owner, int index) {
    m_owner = owner;
    m_index = index;
  }
  IListOwnerUI* GetOwner() const { return m_owner; }
  int GetIndex() const { return m_index; }
  bool IsSelected() const { return m_selected; }
  void Select(bool selected);
  // Draws the row into rect of another surface (a combo's drop box) with the
  // given hot state, without marking any window for repaint.
  void PaintAt(cairo_t* cr, PaintStats& stats, const RECT& rect, bool hot);

 protected:
  uint32_t CurrentTextColor() const override;

  IListOwnerUI* m_owner = nullptr;
  int m_index = -1;
  bool m_selected = false;
};

// An element that holds other controls (a section of a settings page); it does
// not take the mouse itself, its children do.
class CListContainerElementUI : public CVerticalLayoutUI {
 public:
  const wchar_t* GetClass() const override { return L"ListContainerElementUI"; }
};

// Elements stacked top to bottom with a vertical scroll bar (on unless
// vscrollbar="false"); label elements take part in the selection.
class CListUI : public CVerticalLayoutUI, public IListOwnerUI {
 public:
  CListUI();
  const wchar_t* GetClass() const override { return L"ListUI"; }
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  bool SelectItem(int index, bool takeFocus = false, bool triggerEvent = true) override;
  int GetCurSel() const override { return m_curSel; }
  uint32_t ItemBkColor(bool selected, bool hot) const override;
  uint32_t ItemTextColor(bool selected, bool hot) const override;
  void SetPos(const RECT& rect) override;

 private:
  void Reindex();
  int m_curSel = -1;
  uint32_t m_itemBk = 0, m_itemHotBk = 0, m_itemSelectedBk = 0;
  uint32_t m_itemText = 0, m_itemHotText = 0, m_itemSelectedText = 0;
};

// Shared by lists and combos: the row colour attributes ("itembkcolor",
// "itemhotbkcolor", "itemselectedbkcolor", "itemtextcolor", "itemhottextcolor",
// "itemselectedtextcolor"); true when the name was one of them.
bool SetItemColorAttribute(const std::wstring& name, const std::wstring& value, uint32_t colors[6]);

}  // namespace DuiLib
