// Control painting with cairo and pango; pictures from the paint manager's cache.
#include "uikit/controls.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <mutex>

#include "foundation/skinresourcemanager.h"
#include "foundation/utils.h"
#include "uikit/paintmanager.h"
#include "uikit/window.h"

namespace DuiLib {

namespace {

// Layout values from a skin file are clamped to this many pixels either way, so
// differences fit an int and a width in pango units (x1024) does too.
constexpr int64_t kMaxCoordinate = 1000000;
constexpr int kMaxFontSize = 1000;

int ClampCoordinate(int64_t value) {
  return static_cast<int>(std::clamp<int64_t>(value, -kMaxCoordinate, kMaxCoordinate));
}

int ParseNumber(const std::wstring& text) {
  // wcstol saturates at the long range; the clamp brings it into ours.
  return ClampCoordinate(wcstol(text.c_str(), nullptr, 10));
}

RECT ClampRect(int64_t left, int64_t top, int64_t right, int64_t bottom) {
  RECT rect;
  rect.left = ClampCoordinate(left);
  rect.top = ClampCoordinate(top);
  rect.right = ClampCoordinate(right);
  rect.bottom = ClampCoordinate(bottom);
  return rect;
}

}  // namespace

uint32_t ParseColor(const std::wstring& text) {
  std::wstring digits = text;
  if (!digits.empty() && digits[0] == L'#') digits = digits.substr(1);
  else if (digits.size() > 2 && digits[0] == L'0' && (digits[1] == L'x' || digits[1] == L'X')) digits = digits.substr(2);
  if (digits.empty() || digits.size() > 8) return 0;
  wchar_t* end = nullptr;
  const unsigned long value = wcstoul(digits.c_str(), &end, 16);
  if (end == nullptr || *end != L'\0') return 0;
  return digits.size() <= 6 ? (0xFF000000u | static_cast<uint32_t>(value)) : static_cast<uint32_t>(value);
}

RECT ParseRect(const std::wstring& text) {
  int parts[4] = {0, 0, 0, 0};
  size_t start = 0;
  for (int i = 0; i < 4 && start <= text.size(); ++i) {
    const size_t comma = text.find(L',', start);
    parts[i] = ParseNumber(text.substr(start, comma - start));
    if (comma == std::wstring::npos) break;
    start = comma + 1;
  }
  return ClampRect(parts[0], parts[1], parts[2], parts[3]);
}

void CControlUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  if (name == L"name") m_name = value;
  else if (name == L"text") m_text = value;
  else if (name == L"bkimage") m_bkImage = value;
  else if (name == L"bkcolor") m_bkColor = ParseColor(value);
  else if (name == L"textcolor") m_textColor = ParseColor(value);
  else if (name == L"fontsize") m_fontSize = std::clamp(ParseNumber(value), 1, kMaxFontSize);
  else if (name == L"bold") m_bold = value == L"true";
  else if (name == L"align") m_align = value == L"center" ? 1 : (value == L"right" ? 2 : 0);
  else if (name == L"visible") m_visible = value != L"false";
  else if (name == L"width") m_fixedWidth = ParseNumber(value);
  else if (name == L"height") m_fixedHeight = ParseNumber(value);
  else if (name == L"padding") m_padding = ParseRect(value);
}

void CControlUI::SetPos(const RECT& rect) { m_rect = ClampRect(rect.left, rect.top, rect.right, rect.bottom); }

void CControlUI::DoPaint(cairo_t* cr, PaintStats& /*stats*/) { PaintBackground(cr); }

CControlUI* CControlUI::FindControl(const std::wstring& name) { return name == m_name ? this : nullptr; }

void CControlUI::SetManager(CPaintManagerUI* manager) { m_manager = manager; }

std::wstring CControlUI::GetName() const {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  return m_name;
}

void CControlUI::SetName(const std::wstring& name) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  m_name = name;
}

std::wstring CControlUI::GetText() const {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  return m_text;
}

void CControlUI::SetText(const std::wstring& text) {
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    m_text = text;
  }
  Invalidate();
}

std::wstring CControlUI::GetShownText() const {
  std::wstring id = GetText();
  return id.empty() ? id : GetSkinResourceManager()->LookupText(id.c_str());
}

void CControlUI::SetBkImage(const std::wstring& path) {
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    m_bkImage = path;
  }
  Invalidate();
}

void CControlUI::SetVisible(bool visible) {
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    m_visible = visible;
  }
  Invalidate();
}

void CControlUI::Invalidate() {
  if (m_manager != nullptr) m_manager->Invalidate();
}

void CControlUI::PaintBackground(cairo_t* cr) {
  const double x = m_rect.left, y = m_rect.top;
  const double width = m_rect.right - m_rect.left, height = m_rect.bottom - m_rect.top;
  if (width <= 0 || height <= 0) return;
  if ((m_bkColor >> 24) != 0) {
    cairo_set_source_rgba(cr, ((m_bkColor >> 16) & 0xFF) / 255.0, ((m_bkColor >> 8) & 0xFF) / 255.0,
                          (m_bkColor & 0xFF) / 255.0, (m_bkColor >> 24) / 255.0);
    cairo_rectangle(cr, x, y, width, height);
    cairo_fill(cr);
  }
  if (m_bkImage.empty()) return;
  cairo_surface_t* image = CPaintManagerUI::GetImage(m_bkImage);
  if (image == nullptr) return;
  const int imageWidth = cairo_image_surface_get_width(image);
  const int imageHeight = cairo_image_surface_get_height(image);
  cairo_save(cr);
  cairo_rectangle(cr, x, y, width, height);
  cairo_clip(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, width / imageWidth, height / imageHeight);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
}

void CControlUI::PaintText(cairo_t* cr, PaintStats& stats, bool wrap) {
  const std::wstring shown = GetShownText();
  if (shown.empty()) return;
  const int width = m_rect.right - m_rect.left, height = m_rect.bottom - m_rect.top;
  if (width <= 0 || height <= 0) return;
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("WenQuanYi Micro Hei, Sans");
  pango_font_description_set_absolute_size(font, m_fontSize * PANGO_SCALE);
  if (m_bold) pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  const std::string utf8 = UnicodeToUtf8(shown);
  pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
  pango_layout_set_width(layout, width * PANGO_SCALE);
  if (wrap) {
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  } else {
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  }
  pango_layout_set_alignment(layout, m_align == 1 ? PANGO_ALIGN_CENTER : (m_align == 2 ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT));
  int textWidth = 0, textHeight = 0;
  pango_layout_get_pixel_size(layout, &textWidth, &textHeight);
  stats.unknownGlyphs += pango_layout_get_unknown_glyphs_count(layout);
  cairo_save(cr);
  cairo_rectangle(cr, m_rect.left, m_rect.top, width, height);
  cairo_clip(cr);
  cairo_set_source_rgba(cr, ((m_textColor >> 16) & 0xFF) / 255.0, ((m_textColor >> 8) & 0xFF) / 255.0,
                        (m_textColor & 0xFF) / 255.0, (m_textColor >> 24) / 255.0);
  const int top = wrap ? m_rect.top : m_rect.top + std::max(0, (height - textHeight) / 2);
  cairo_move_to(cr, m_rect.left, top);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
}

void CContainerUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"inset") {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    m_inset = ParseRect(value);
    return;
  }
  CControlUI::SetAttribute(name, value);
}

void CContainerUI::DoPaint(cairo_t* cr, PaintStats& stats) {
  PaintBackground(cr);
  for (auto& item : m_items) {
    if (item->IsVisible()) item->DoPaint(cr, stats);
  }
}

CControlUI* CContainerUI::FindControl(const std::wstring& name) {
  if (name == m_name) return this;
  for (auto& item : m_items) {
    if (CControlUI* found = item->FindControl(name)) return found;
  }
  return nullptr;
}

bool CContainerUI::Add(std::unique_ptr<CControlUI> control) {
  if (!control) return false;
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  control->SetManager(m_manager);
  m_items.push_back(std::move(control));
  return true;
}

CControlUI* CContainerUI::GetItemAt(int index) const {
  return index >= 0 && index < GetCount() ? m_items[static_cast<size_t>(index)].get() : nullptr;
}

namespace {

// Shares `available` among the items along one axis: fixed sizes first, the
// rest split evenly among the items without one. 64 bits: many items with
// large sizes add up past an int.
template <typename FixedOf>
std::vector<int64_t> ShareAxis(const std::vector<std::unique_ptr<CControlUI>>& items, int64_t available,
                               FixedOf fixedOf) {
  int64_t fixedTotal = 0, flexible = 0;
  for (const auto& item : items) {
    if (!item->IsVisible()) continue;
    const int fixed = fixedOf(*item);
    if (fixed > 0) fixedTotal += fixed;
    else ++flexible;
  }
  const int64_t share = flexible > 0 ? std::max<int64_t>(0, available - fixedTotal) / flexible : 0;
  std::vector<int64_t> sizes;
  for (const auto& item : items) {
    const int fixed = fixedOf(*item);
    sizes.push_back(!item->IsVisible() ? 0 : (fixed > 0 ? fixed : share));
  }
  return sizes;
}

}  // namespace

void CVerticalLayoutUI::SetPos(const RECT& rect) {
  CControlUI::SetPos(rect);
  const int64_t left = int64_t{m_rect.left} + m_inset.left, top = int64_t{m_rect.top} + m_inset.top;
  const int64_t right = int64_t{m_rect.right} - m_inset.right, bottom = int64_t{m_rect.bottom} - m_inset.bottom;
  int64_t paddingTotal = 0;
  for (const auto& item : m_items) paddingTotal += int64_t{item->GetPadding().top} + item->GetPadding().bottom;
  const std::vector<int64_t> heights =
      ShareAxis(m_items, bottom - top - paddingTotal, [](const CControlUI& c) { return c.GetFixedHeight(); });
  int64_t y = top;
  for (size_t i = 0; i < m_items.size(); ++i) {
    CControlUI& item = *m_items[i];
    const RECT& pad = item.GetPadding();
    y += pad.top;
    const int64_t width = item.GetFixedWidth() > 0 ? item.GetFixedWidth() : right - left - pad.left - pad.right;
    item.SetPos(ClampRect(left + pad.left, y, left + pad.left + width, y + heights[i]));
    y += heights[i] + pad.bottom;
  }
}

void CHorizontalLayoutUI::SetPos(const RECT& rect) {
  CControlUI::SetPos(rect);
  const int64_t left = int64_t{m_rect.left} + m_inset.left, top = int64_t{m_rect.top} + m_inset.top;
  const int64_t right = int64_t{m_rect.right} - m_inset.right, bottom = int64_t{m_rect.bottom} - m_inset.bottom;
  int64_t paddingTotal = 0;
  for (const auto& item : m_items) paddingTotal += int64_t{item->GetPadding().left} + item->GetPadding().right;
  const std::vector<int64_t> widths =
      ShareAxis(m_items, right - left - paddingTotal, [](const CControlUI& c) { return c.GetFixedWidth(); });
  int64_t x = left;
  for (size_t i = 0; i < m_items.size(); ++i) {
    CControlUI& item = *m_items[i];
    const RECT& pad = item.GetPadding();
    x += pad.left;
    const int64_t height =
        item.GetFixedHeight() > 0 ? item.GetFixedHeight() : bottom - top - pad.top - pad.bottom;
    item.SetPos(ClampRect(x, top + pad.top, x + widths[i], top + pad.top + height));
    x += widths[i] + pad.right;
  }
}

void CLabelUI::DoPaint(cairo_t* cr, PaintStats& stats) {
  PaintBackground(cr);
  PaintText(cr, stats, false);
}

void CTextUI::DoPaint(cairo_t* cr, PaintStats& stats) {
  PaintBackground(cr);
  PaintText(cr, stats, true);
}

}  // namespace DuiLib
