// Buttons: a label that takes the mouse, shows its state (normal, hot,
// pushed, disabled) by picture or colour and sends "click" when pressed.
// Options add a selected state and groups; check boxes are ungrouped options.
#pragma once

#include <string>

#include "uikit/controls.h"

namespace DuiLib {

class CButtonUI : public CLabelUI {
 public:
  CButtonUI() = default;
  ~CButtonUI() override;
  const wchar_t* GetClass() const override { return L"ButtonUI"; }
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void DoPaint(cairo_t* cr, PaintStats& stats) override;
  bool IsMouseTarget() const override { return true; }
  // Sends "click" to the window's notifiers when shown and enabled.
  bool Activate() override;

  void SetNormalImage(const std::wstring& image);
  void SetHotImage(const std::wstring& image);
  void SetPushedImage(const std::wstring& image);
  std::wstring GetNormalImage() const;

 protected:
  // The picture and fill for the current state.
  virtual std::wstring StateImage() const;
  virtual uint32_t StateBkColor() const;
  uint32_t CurrentTextColor() const override;

  std::wstring m_normalImage, m_hotImage, m_pushedImage, m_disabledImage, m_foreImage;
  uint32_t m_hotBkColor = 0, m_pushedBkColor = 0, m_disabledBkColor = 0;
  uint32_t m_hotTextColor = 0, m_pushedTextColor = 0;
};

class COptionUI : public CButtonUI {
 public:
  COptionUI() = default;
  ~COptionUI() override;
  const wchar_t* GetClass() const override { return L"OptionUI"; }
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  // Selects (a grouped option cannot be unselected by a click) or toggles,
  // then sends "click" and, on a change, "selectchanged".
  bool Activate() override;
  bool IsSelected() const { return m_selected; }
  // Selecting clears the other options of the group; sends "selectchanged" when changed.
  void Selected(bool selected, bool notify = true);
  std::wstring GetOptionGroupName() const override { return m_group; }
  void SetGroup(const std::wstring& group) { m_group = group; }

 protected:
  std::wstring StateImage() const override;
  uint32_t StateBkColor() const override;
  uint32_t CurrentTextColor() const override;

  bool m_selected = false;
  std::wstring m_group;
  std::wstring m_selectedImage, m_selectedHotImage;
  uint32_t m_selectedBkColor = 0, m_selectedTextColor = 0;
};

class CCheckBoxUI : public COptionUI {
 public:
  const wchar_t* GetClass() const override { return L"CheckBoxUI"; }
  bool GetCheck() const { return IsSelected(); }
  void SetCheck(bool check) { Selected(check, false); }
};

}  // namespace DuiLib
