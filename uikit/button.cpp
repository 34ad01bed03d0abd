// Buttons, options and check boxes (see button.h).
#include "uikit/button.h"

#include <mutex>

#include "uikit/paintmanager.h"
#include "uikit/window.h"

namespace DuiLib {

// Keeps a picture and colours for each state and picks among them at paint time. DoPaint asks the
// virtual StateImage and StateBkColor for the current look, so an option changes only that choice
// and falls back to the button's when it has no selected look of its own. SetAttribute takes the
// names its class knows and hands the others to the base class. Activate sends the click, and in
// an option then changes the selection through Selected, which keeps one option per group.
CButtonUI::~CButtonUI() {
  for (const std::wstring* image : {&m_normalImage, &m_hotImage, &m_pushedImage, &m_disabledImage, &m_foreImage})
    CPaintManagerUI::ReleaseImage(*image);
}

// Releases just the two pictures this class adds; the base destructor runs afterwards and releases
// the button's.
COptionUI::~COptionUI() {
  CPaintManagerUI::ReleaseImage(m_selectedImage);
  CPaintManagerUI::ReleaseImage(m_selectedHotImage);
}

void CButtonUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  {
    // Held for the change of fields only; the block ends before Invalidate is called.
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    if (name == L"normalimage")
      ReplaceShownImage(m_normalImage, value);
    else if (name == L"hotimage")
      ReplaceShownImage(m_hotImage, value);
    else if (name == L"pushedimage")
      ReplaceShownImage(m_pushedImage, value);
    else if (name == L"disabledimage")
      ReplaceShownImage(m_disabledImage, value);
    else if (name == L"foreimage")
      ReplaceShownImage(m_foreImage, value);
    else if (name == L"hotbkcolor")
      m_hotBkColor = ParseColor(value);
    else if (name == L"pushedbkcolor")
      m_pushedBkColor = ParseColor(value);
    else if (name == L"disabledbkcolor")
      m_disabledBkColor = ParseColor(value);
    else if (name == L"hottextcolor")
      m_hotTextColor = ParseColor(value);
    else if (name == L"pushedtextcolor")
      m_pushedTextColor = ParseColor(value);
    else {
      // The base class deals with the name completely, so the Invalidate below is skipped.
      CLabelUI::SetAttribute(name, value);
      return;
    }
  }
  Invalidate();
}

void CButtonUI::SetNormalImage(const std::wstring& image) { SetAttribute(L"normalimage", image); }
void CButtonUI::SetHotImage(const std::wstring& image) { SetAttribute(L"hotimage", image); }
void CButtonUI::SetPushedImage(const std::wstring& image) { SetAttribute(L"pushedimage", image); }

std::wstring CButtonUI::GetNormalImage() const {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  return m_normalImage;
}

bool CButtonUI::Activate() {
  if (!CControlUI::Activate()) return false;
  if (m_manager != nullptr) m_manager->SendNotify(this, L"click");
  return true;
}

std::wstring CButtonUI::StateImage() const {
  // A state without a picture falls through: a pushed button with no pushed picture shows the hot
  // one if the pointer is over it, then the normal one.
  if (!m_enabled && !m_disabledImage.empty()) return m_disabledImage;
  if (m_enabled && m_pushed && !m_pushedImage.empty()) return m_pushedImage;
  if (m_enabled && m_hot && !m_hotImage.empty()) return m_hotImage;
  return m_normalImage;
}

// An alpha byte of 0 means the colour is not set, so 0x00FF0000 is passed over while 0xFFFF0000 is
// used.
uint32_t CButtonUI::StateBkColor() const {
  if (!m_enabled && (m_disabledBkColor >> 24) != 0) return m_disabledBkColor;
  if (m_enabled && m_pushed && (m_pushedBkColor >> 24) != 0) return m_pushedBkColor;
  if (m_enabled && m_hot && (m_hotBkColor >> 24) != 0) return m_hotBkColor;
  return m_bkColor;
}

uint32_t CButtonUI::CurrentTextColor() const {
  if (m_enabled && m_pushed && (m_pushedTextColor >> 24) != 0) return m_pushedTextColor;
  if (m_enabled && m_hot && (m_hotTextColor >> 24) != 0) return m_hotTextColor;
  return m_textColor;
}

void CButtonUI::DoPaint(cairo_t* cr, PaintStats& stats) {
  // Painted from back to front: fill, background picture, state picture, foreground picture,
  // border, text.
  PaintFill(cr, StateBkColor());
  PaintImage(cr, m_bkImage, m_rect);
  PaintImage(cr, StateImage(), m_rect);
  PaintImage(cr, m_foreImage, m_rect);
  PaintBorder(cr);
  PaintText(cr, stats, false);
}

void COptionUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    if (name == L"group")
      m_group = value;
    else if (name == L"selected")
      m_selected = value == L"true";
    else if (name == L"selectedimage")
      ReplaceShownImage(m_selectedImage, value);
    else if (name == L"selectedhotimage")
      ReplaceShownImage(m_selectedHotImage, value);
    else if (name == L"selectedbkcolor")
      m_selectedBkColor = ParseColor(value);
    else if (name == L"selectedtextcolor")
      m_selectedTextColor = ParseColor(value);
    else {
      CButtonUI::SetAttribute(name, value);
      return;
    }
  }
  Invalidate();
}

bool COptionUI::Activate() {
  if (!CControlUI::Activate()) return false;
  // Sent before the selection changes, so a click handler still reads the old state from
  // IsSelected.
  if (m_manager != nullptr) m_manager->SendNotify(this, L"click");
  if (!m_group.empty()) {
    // A click on the selected option of a group sends "click" but no "selectchanged".
    if (!m_selected) Selected(true);
  } else {
    Selected(!m_selected);
  }
  return true;
}

void COptionUI::Selected(bool selected, bool notify) {
  if (m_selected == selected) return;
  // Set before the group is walked. The calls below pass false and so do not walk the group again,
  // and the deselected option's "selectchanged" goes out before this one's.
  m_selected = selected;
  if (selected && !m_group.empty() && m_manager != nullptr) {
    for (CControlUI* other : m_manager->GetOptionGroup(m_group)) {
      // The cast requires that GetOptionGroup returns nothing but options.
      if (other != this) static_cast<COptionUI*>(other)->Selected(false, notify);
    }
  }
  Invalidate();
  if (notify && m_manager != nullptr) m_manager->SendNotify(this, L"selectchanged");
}

std::wstring COptionUI::StateImage() const {
  // The selected look is tested first and without regard to m_enabled, so it also wins over the
  // pushed and disabled pictures.
  if (m_selected) {
    if (m_hot && !m_selectedHotImage.empty()) return m_selectedHotImage;
    if (!m_selectedImage.empty()) return m_selectedImage;
  }
  return CButtonUI::StateImage();
}

uint32_t COptionUI::StateBkColor() const {
  if (m_selected && (m_selectedBkColor >> 24) != 0) return m_selectedBkColor;
  return CButtonUI::StateBkColor();
}

uint32_t COptionUI::CurrentTextColor() const {
  if (m_selected && (m_selectedTextColor >> 24) != 0) return m_selectedTextColor;
  return CButtonUI::CurrentTextColor();
}

}  // namespace DuiLib
