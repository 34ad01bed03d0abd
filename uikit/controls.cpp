// Control painting with cairo and pango; pictures from the paint manager's cache.
#include "uikit/controls.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cwchar>
#include <cwctype>
#include <functional>
#include <mutex>

#include "platform/utf8.h"
#include "uikit/paintmanager.h"
#include "uikit/skinresourcemanager.h"
#include "uikit/surface.h"
#include "uikit/window.h"

namespace DuiLib {

namespace {

int ParseNumber(const std::wstring& text) {
  // wcstol saturates at the long range; the clamp brings it into ours.
  return ClampCoordinate(wcstol(text.c_str(), nullptr, 10));
}

}  // namespace

int ClampCoordinate(int64_t value) {
  return static_cast<int>(std::clamp<int64_t>(value, -kMaxCoordinate, kMaxCoordinate));
}

RECT ClampRect(int64_t left, int64_t top, int64_t right, int64_t bottom) {
  RECT rect;
  rect.left = ClampCoordinate(left);
  rect.top = ClampCoordinate(top);
  rect.right = ClampCoordinate(right);
  rect.bottom = ClampCoordinate(bottom);
  return rect;
}

uint32_t ParseColor(const std::wstring& text) {
  std::wstring digits = text;
  if (!digits.empty() && digits[0] == L'#')
    digits = digits.substr(1);
  else if (digits.size() > 2 && digits[0] == L'0' && (digits[1] == L'x' || digits[1] == L'X'))
    digits = digits.substr(2);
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

ImageSpec ParseImageSpec(const std::wstring& text) {
  ImageSpec spec;
  if (text.find(L'=') == std::wstring::npos) {
    spec.file = text;
    return spec;
  }
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] == L' ') ++at;
    const size_t eq = text.find(L'=', at);
    if (eq == std::wstring::npos) break;
    const std::wstring key = text.substr(at, eq - at);
    at = eq + 1;
    std::wstring value;
    if (at < text.size() && (text[at] == L'\'' || text[at] == L'"')) {
      const wchar_t quote = text[at++];
      while (at < text.size() && text[at] != quote) {
        if (text[at] == L'\\' && at + 1 < text.size()) ++at;
        value += text[at++];
      }
      ++at;
    } else {
      while (at < text.size() && text[at] != L' ') value += text[at++];
    }
    if (key == L"file")
      spec.file = value;
    else if (key == L"dest")
      spec.dest = ParseRect(value), spec.hasDest = true;
    else if (key == L"source")
      spec.source = ParseRect(value), spec.hasSource = true;
    else if (key == L"corner")
      spec.corner = ParseRect(value), spec.hasCorner = true;
  }
  return spec;
}

std::wstring MakeImageAttribute(const std::wstring& path) {
  std::wstring out = L"file='";
  for (wchar_t c : path) {
    if (c == L'\'' || c == L'"' || c == L'\\') out += L'\\';
    out += c;
  }
  out += L"'";
  return out;
}

bool PaintImage(cairo_t* cr, const std::wstring& attribute, const RECT& rect) {
  if (attribute.empty()) return false;
  const ImageSpec spec = ParseImageSpec(attribute);
  cairo_surface_t* image = CPaintManagerUI::GetImage(spec.file);
  if (image == nullptr) return false;
  RECT target = rect;
  if (spec.hasDest) {
    target = ClampRect(int64_t{rect.left} + spec.dest.left, int64_t{rect.top} + spec.dest.top,
                       int64_t{rect.left} + spec.dest.right, int64_t{rect.top} + spec.dest.bottom);
  }
  RECT source{0, 0, cairo_image_surface_get_width(image), cairo_image_surface_get_height(image)};
  if (spec.hasSource) source = spec.source;
  const double width = target.right - target.left, height = target.bottom - target.top;
  const double sourceWidth = source.right - source.left, sourceHeight = source.bottom - source.top;
  if (width <= 0 || height <= 0 || sourceWidth <= 0 || sourceHeight <= 0) {
    cairo_surface_destroy(image);
    return false;
  }
  // "corner": the edges keep their size and only the middle stretches. Edges
  // wider than the source or the target are shrunk to fit.
  double srcX[4] = {double(source.left), double(source.left), double(source.right), double(source.right)};
  double srcY[4] = {double(source.top), double(source.top), double(source.bottom), double(source.bottom)};
  double dstX[4] = {0, 0, width, width}, dstY[4] = {0, 0, height, height};
  if (spec.hasCorner) {
    const double left = std::min<double>(spec.corner.left, sourceWidth / 2);
    const double right = std::min<double>(spec.corner.right, sourceWidth / 2);
    const double top = std::min<double>(spec.corner.top, sourceHeight / 2);
    const double bottom = std::min<double>(spec.corner.bottom, sourceHeight / 2);
    // With nothing left between them in the picture, the edges share the target.
    const double fitX = left + right >= sourceWidth ? width / std::max(1.0, left + right)
                                                    : std::min(1.0, width / std::max(1.0, left + right));
    const double fitY = top + bottom >= sourceHeight ? height / std::max(1.0, top + bottom)
                                                     : std::min(1.0, height / std::max(1.0, top + bottom));
    srcX[1] += left, srcX[2] -= right, srcY[1] += top, srcY[2] -= bottom;
    dstX[1] = left * fitX, dstX[2] = width - right * fitX, dstY[1] = top * fitY, dstY[2] = height - bottom * fitY;
  }
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      const double sw = srcX[column + 1] - srcX[column], sh = srcY[row + 1] - srcY[row];
      const double dw = dstX[column + 1] - dstX[column], dh = dstY[row + 1] - dstY[row];
      if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) continue;
      // Each slice is its own surface with padded edges, so stretching it
      // never blends in the pixels of the slice beside it.
      cairo_surface_t* slice =
          CheckedSurface(cairo_surface_create_for_rectangle(image, srcX[column], srcY[row], sw, sh));
      if (slice == nullptr) continue;
      cairo_save(cr);
      cairo_rectangle(cr, target.left + dstX[column], target.top + dstY[row], dw, dh);
      cairo_clip(cr);
      cairo_translate(cr, target.left + dstX[column], target.top + dstY[row]);
      cairo_scale(cr, dw / sw, dh / sh);
      cairo_set_source_surface(cr, slice, 0, 0);
      cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
      cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
      cairo_paint(cr);
      cairo_restore(cr);
      cairo_surface_destroy(slice);
    }
  }
  cairo_surface_destroy(image);
  return true;
}

void CControlUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    const int number = ParseNumber(value);
    if (name == L"name")
      m_name = value;
    else if (name == L"text")
      m_text = value;
    else if (name == L"bkimage")
      m_bkImage = value;
    else if (name == L"bkcolor")
      m_bkColor = ParseColor(value);
    else if (name == L"bordercolor")
      m_borderColor = ParseColor(value);
    else if (name == L"bordersize")
      m_borderSize = std::max(0, number);
    else if (name == L"borderround")
      m_borderRound = std::max(0, number);
    else if (name == L"textcolor")
      m_textColor = ParseColor(value);
    else if (name == L"disabledtextcolor")
      m_disabledTextColor = ParseColor(value);
    else if (name == L"fontsize")
      m_fontSize = std::clamp(number, 1, kMaxFontSize);
    else if (name == L"font")
      m_font = number;
    else if (name == L"bold")
      m_bold = value == L"true";
    else if (name == L"align")
      m_align = value == L"center" ? 1 : (value == L"right" ? 2 : 0);
    else if (name == L"valign")
      m_valign = value == L"top" ? 0 : (value == L"bottom" ? 2 : 1);
    else if (name == L"textpadding")
      m_textPadding = ParseRect(value);
    else if (name == L"visible")
      m_visible = value != L"false";
    else if (name == L"enabled")
      m_enabled = value != L"false";
    else if (name == L"float")
      m_float = value == L"true";
    else if (name == L"pos")
      m_floatPos = ParseRect(value);
    else if (name == L"tooltip")
      m_tooltip = value;
    else if (name == L"userdata")
      m_userData = value;
    else if (name == L"width")
      m_fixedWidth = number;
    else if (name == L"height")
      m_fixedHeight = number;
    else if (name == L"padding")
      m_padding = ParseRect(value);
  }
  if (name == L"pos" && m_fixedWidth == 0 && m_fixedHeight == 0) {
    m_fixedWidth = ClampCoordinate(int64_t{m_floatPos.right} - m_floatPos.left);
    m_fixedHeight = ClampCoordinate(int64_t{m_floatPos.bottom} - m_floatPos.top);
  }
  Invalidate();
}

void ForEachAttribute(const std::wstring& list,
                      const std::function<void(const std::wstring&, const std::wstring&)>& apply) {
  std::wstring text = list;
  for (size_t at = text.find(L"&quot;"); at != std::wstring::npos; at = text.find(L"&quot;", at + 1)) {
    text.replace(at, 6, L"\"");
  }
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == L' ' || text[at] == L'\t' || text[at] == L'\n' || text[at] == L'\r')) ++at;
    const size_t eq = text.find(L'=', at);
    if (eq == std::wstring::npos) break;
    std::wstring name = text.substr(at, eq - at);
    while (!name.empty() && name.back() == L' ') name.pop_back();
    at = eq + 1;
    while (at < text.size() && text[at] == L' ') ++at;
    if (at >= text.size() || text[at] != L'"') break;
    const size_t close = text.find(L'"', at + 1);
    if (close == std::wstring::npos) break;
    std::wstring lowered = name;
    for (wchar_t& c : lowered) c = static_cast<wchar_t>(towlower(c));
    apply(lowered, text.substr(at + 1, close - at - 1));
    at = close + 1;
  }
}

void CControlUI::ApplyAttributeList(const std::wstring& list) {
  ForEachAttribute(list, [this](const std::wstring& name, const std::wstring& value) { SetAttribute(name, value); });
}

void CControlUI::SetPos(const RECT& rect) { m_rect = ClampRect(rect.left, rect.top, rect.right, rect.bottom); }

void CControlUI::DoPaint(cairo_t* cr, PaintStats& /*stats*/) { PaintBackground(cr); }

CControlUI* CControlUI::FindControl(const std::wstring& name) { return name == m_name ? this : nullptr; }

CControlUI* CControlUI::FindControlAt(POINT point) {
  if (!m_visible || !PtInRect(m_rect, point)) return nullptr;
  return IsMouseTarget() ? this : nullptr;
}

bool CControlUI::Activate() {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  return IsShown() && m_enabled;
}

void CControlUI::SetHot(bool hot) {
  if (m_hot == hot) return;
  m_hot = hot;
  Invalidate();
}

void CControlUI::SetPushed(bool pushed) {
  if (m_pushed == pushed) return;
  m_pushed = pushed;
  Invalidate();
}

void CControlUI::SetFocused(bool focused) {
  if (m_focused == focused) return;
  m_focused = focused;
  Invalidate();
}

bool CControlUI::IsShown() const {
  for (const CControlUI* c = this; c != nullptr; c = c->m_parent) {
    if (!c->m_visible) return false;
  }
  return true;
}

void CControlUI::SetEnabled(bool enabled) {
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    m_enabled = enabled;
    if (!enabled) m_hot = m_pushed = false;
  }
  Invalidate();
}

void CControlUI::SetToolTip(const std::wstring& text) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  m_tooltip = text;
}

std::wstring CControlUI::GetToolTip() const {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  return m_tooltip;
}

void CControlUI::SetUserData(const std::wstring& data) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  m_userData = data;
}

std::wstring CControlUI::GetUserData() const {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  return m_userData;
}

std::wstring CControlUI::GetBkImage() const {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  return m_bkImage;
}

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

namespace {

void RoundedRect(cairo_t* cr, double x, double y, double width, double height, double radius) {
  radius = std::min({radius, width / 2, height / 2});
  if (radius <= 0) {
    cairo_rectangle(cr, x, y, width, height);
    return;
  }
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + width - radius, y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x + width - radius, y + height - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x + radius, y + height - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void SetColor(cairo_t* cr, uint32_t color) {
  cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0,
                        (color >> 24) / 255.0);
}

}  // namespace

void CControlUI::PaintFill(cairo_t* cr, uint32_t color) {
  const double width = m_rect.right - m_rect.left, height = m_rect.bottom - m_rect.top;
  if ((color >> 24) == 0 || width <= 0 || height <= 0) return;
  SetColor(cr, color);
  RoundedRect(cr, m_rect.left, m_rect.top, width, height, m_borderRound);
  cairo_fill(cr);
}

void CControlUI::PaintBorder(cairo_t* cr) {
  const double width = m_rect.right - m_rect.left, height = m_rect.bottom - m_rect.top;
  if (m_borderSize <= 0 || (m_borderColor >> 24) == 0 || width <= 0 || height <= 0) return;
  SetColor(cr, m_borderColor);
  cairo_set_line_width(cr, m_borderSize);
  const double half = m_borderSize / 2.0;
  RoundedRect(cr, m_rect.left + half, m_rect.top + half, width - m_borderSize, height - m_borderSize, m_borderRound);
  cairo_stroke(cr);
}

void CControlUI::PaintBackground(cairo_t* cr) {
  PaintFill(cr, m_bkColor);
  PaintImage(cr, m_bkImage, m_rect);
}

void CControlUI::ResolveFont(int& size, bool& bold) const {
  size = m_fontSize;
  bold = m_bold;
  if (m_manager != nullptr) m_manager->ResolveFont(m_font, size, bold);
}

RECT CControlUI::GetTextBox() const {
  return ClampRect(int64_t{m_rect.left} + m_textPadding.left, int64_t{m_rect.top} + m_textPadding.top,
                   int64_t{m_rect.right} - m_textPadding.right, int64_t{m_rect.bottom} - m_textPadding.bottom);
}

void CControlUI::PaintText(cairo_t* cr, PaintStats& stats, bool wrap) {
  const std::wstring shown = GetShownText();
  if (shown.empty()) return;
  const RECT box = GetTextBox();
  const int width = box.right - box.left, height = box.bottom - box.top;
  if (width <= 0 || height <= 0) return;
  int fontSize = 14;
  bool bold = false;
  ResolveFont(fontSize, bold);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("WenQuanYi Micro Hei, DejaVu Sans, Sans");
  pango_font_description_set_absolute_size(font, fontSize * PANGO_SCALE);
  if (bold) pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  const std::string utf8 = platform::WideToUtf8(shown.c_str());
  pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
  pango_layout_set_width(layout, width * PANGO_SCALE);
  if (wrap) {
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  } else {
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  }
  pango_layout_set_alignment(layout,
                             m_align == 1 ? PANGO_ALIGN_CENTER : (m_align == 2 ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT));
  int textWidth = 0, textHeight = 0;
  pango_layout_get_pixel_size(layout, &textWidth, &textHeight);
  stats.unknownGlyphs += pango_layout_get_unknown_glyphs_count(layout);
  cairo_save(cr);
  cairo_rectangle(cr, box.left, box.top, width, height);
  cairo_clip(cr);
  const uint32_t color = (!m_enabled && (m_disabledTextColor >> 24) != 0) ? m_disabledTextColor : CurrentTextColor();
  SetColor(cr, color);
  int top = box.top;
  if (m_valign == 1)
    top = box.top + std::max(0, (height - textHeight) / 2);
  else if (m_valign == 2)
    top = box.top + std::max(0, height - textHeight);
  if (wrap && m_valign == 0) top = box.top;
  cairo_move_to(cr, box.left, top);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
}

namespace {

// A scroll bar's attribute list into its style.
ScrollBarStyle ParseScrollBarStyle(const std::wstring& list, bool vertical) {
  ScrollBarStyle style;
  ForEachAttribute(list, [&](const std::wstring& name, const std::wstring& value) {
    if (name == (vertical ? L"width" : L"height"))
      style.size = std::clamp(ParseNumber(value), 0, 200);
    else if (name == L"bkcolor")
      style.bkColor = ParseColor(value);
    else if (name == L"thumbcolor")
      style.thumbColor = ParseColor(value);
    else if (name == L"bkimage" || name == L"bknormalimage")
      style.bkImage = value;
    else if (name == L"thumbimage" || name == L"thumbnormalimage")
      style.thumbImage = value;
  });
  return style;
}

}  // namespace

void CContainerUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    if (name == L"inset") {
      m_inset = ParseRect(value);
      return;
    }
    if (name == L"vscrollbar") {
      m_vscroll = value == L"true";
      return;
    }
    if (name == L"hscrollbar") {
      m_hscroll = value == L"true";
      return;
    }
    if (name == L"scrollstepsize") {
      m_scrollStep = std::clamp(ParseNumber(value), 1, 10000);
      return;
    }
    if (name == L"vscrollbarstyle") {
      m_vbarStyle = ParseScrollBarStyle(value, true);
      return;
    }
    if (name == L"hscrollbarstyle") {
      m_hbarStyle = ParseScrollBarStyle(value, false);
      return;
    }
  }
  CControlUI::SetAttribute(name, value);
}

void CContainerUI::DoPaint(cairo_t* cr, PaintStats& stats) {
  PaintBackground(cr);
  PaintBorder(cr);
  const bool scrolls = m_vscroll || m_hscroll;
  if (scrolls) {
    cairo_save(cr);
    cairo_rectangle(cr, m_rect.left, m_rect.top, m_rect.right - m_rect.left, m_rect.bottom - m_rect.top);
    cairo_clip(cr);
  }
  for (auto& item : m_items) {
    if (!item->IsVisible()) continue;
    // Children scrolled out of sight are not drawn.
    const RECT& pos = item->GetPos();
    if (scrolls && !item->IsFloat() &&
        (pos.bottom <= m_rect.top || pos.top >= m_rect.bottom || pos.right <= m_rect.left || pos.left >= m_rect.right))
      continue;
    item->DoPaint(cr, stats);
  }
  if (scrolls) {
    cairo_restore(cr);
    PaintScrollBars(cr);
  }
}

void CContainerUI::EnableScrollBar(bool vertical, bool horizontal) {
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    m_vscroll = vertical;
    m_hscroll = horizontal;
    if (!vertical) m_scrollPos.cy = m_scrollRange.cy = 0;
    if (!horizontal) m_scrollPos.cx = m_scrollRange.cx = 0;
  }
  Invalidate();
}

SIZE CContainerUI::GetScrollPos() const {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  return m_scrollPos;
}

SIZE CContainerUI::GetScrollRange() const {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  return m_scrollRange;
}

void CContainerUI::SetScrollPos(SIZE pos, bool notify) {
  bool moved = false;
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    // The range follows the layout: bring it up to date first.
    if (m_manager != nullptr) m_manager->UpdateLayout();
    SIZE clamped;
    clamped.cx = std::clamp(pos.cx, 0, m_scrollRange.cx);
    clamped.cy = std::clamp(pos.cy, 0, m_scrollRange.cy);
    moved = clamped.cx != m_scrollPos.cx || clamped.cy != m_scrollPos.cy;
    if (moved) {
      m_scrollPos = clamped;
      SetPos(m_rect);
    }
  }
  if (!moved) return;
  Invalidate();
  if (notify && m_manager != nullptr) m_manager->SendNotify(this, L"scroll");
}

void CContainerUI::LineUp() { ScrollWheel(WHEEL_DELTA, false); }
void CContainerUI::LineDown() { ScrollWheel(-WHEEL_DELTA, false); }
void CContainerUI::LineLeft() { ScrollWheel(WHEEL_DELTA, true); }
void CContainerUI::LineRight() { ScrollWheel(-WHEEL_DELTA, true); }

bool CContainerUI::CanScroll(bool horizontal) const {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  return horizontal ? m_scrollRange.cx > 0 : (m_scrollRange.cy > 0 || m_scrollRange.cx > 0);
}

bool CContainerUI::ScrollWheel(int delta, bool horizontal) {
  SIZE pos;
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    if (!horizontal && m_scrollRange.cy == 0 && m_scrollRange.cx > 0) horizontal = true;
    const int64_t step = int64_t{m_scrollStep} * -int64_t{delta} / WHEEL_DELTA;
    pos = m_scrollPos;
    int& axis = horizontal ? pos.cx : pos.cy;
    axis = static_cast<int>(std::clamp<int64_t>(int64_t{axis} + step, 0, kMaxCoordinate));
  }
  const SIZE before = GetScrollPos();
  SetScrollPos(pos);
  const SIZE after = GetScrollPos();
  return before.cx != after.cx || before.cy != after.cy;
}

RECT CContainerUI::UpdateScrollRange(const RECT& view, int64_t contentWidth, int64_t contentHeight) {
  RECT inner = view;
  const auto width = [&] { return int64_t{inner.right} - inner.left; };
  const auto height = [&] { return int64_t{inner.bottom} - inner.top; };
  bool showV = false, showH = false;
  // A bar narrows the view, which may bring the other bar in.
  for (int pass = 0; pass < 2; ++pass) {
    if (m_vscroll && !showV && contentHeight > height()) {
      showV = true;
      inner.right = std::max(inner.left, inner.right - m_vbarStyle.size);
    }
    if (m_hscroll && !showH && contentWidth > width()) {
      showH = true;
      inner.bottom = std::max(inner.top, inner.bottom - m_hbarStyle.size);
    }
  }
  m_scrollRange.cx = m_hscroll ? ClampCoordinate(std::max<int64_t>(0, contentWidth - width())) : 0;
  m_scrollRange.cy = m_vscroll ? ClampCoordinate(std::max<int64_t>(0, contentHeight - height())) : 0;
  m_scrollPos.cx = std::clamp(m_scrollPos.cx, 0, m_scrollRange.cx);
  m_scrollPos.cy = std::clamp(m_scrollPos.cy, 0, m_scrollRange.cy);
  m_scrollView = inner;
  return inner;
}

bool CContainerUI::ScrollBarRects(bool vertical, RECT& track, RECT& thumb) const {
  const RECT& v = m_scrollView;
  const int range = vertical ? m_scrollRange.cy : m_scrollRange.cx;
  const int size = vertical ? m_vbarStyle.size : m_hbarStyle.size;
  if (range <= 0 || size <= 0) return false;
  track = vertical ? RECT{v.right, v.top, v.right + size, v.bottom} : RECT{v.left, v.bottom, v.right, v.bottom + size};
  const int64_t length = vertical ? track.bottom - track.top : track.right - track.left;
  const int64_t viewLength = vertical ? v.bottom - v.top : v.right - v.left;
  const int64_t thumbLength =
      std::min<int64_t>(length, std::max<int64_t>(16, length * viewLength / std::max<int64_t>(1, viewLength + range)));
  const int64_t start = (length - thumbLength) * (vertical ? m_scrollPos.cy : m_scrollPos.cx) / range;
  thumb = vertical ? ClampRect(track.left, track.top + start, track.right, track.top + start + thumbLength)
                   : ClampRect(track.left + start, track.top, track.left + start + thumbLength, track.bottom);
  return true;
}

void CContainerUI::PaintScrollBars(cairo_t* cr) {
  const auto paintBar = [&](const ScrollBarStyle& style, const RECT& track, const RECT& thumb) {
    if ((style.bkColor >> 24) != 0) {
      SetColor(cr, style.bkColor);
      cairo_rectangle(cr, track.left, track.top, track.right - track.left, track.bottom - track.top);
      cairo_fill(cr);
    }
    PaintImage(cr, style.bkImage, track);
    if (!PaintImage(cr, style.thumbImage, thumb) && (style.thumbColor >> 24) != 0) {
      SetColor(cr, style.thumbColor);
      const double w = thumb.right - thumb.left, h = thumb.bottom - thumb.top;
      RoundedRect(cr, thumb.left, thumb.top, w, h, std::min(w, h) / 2);
      cairo_fill(cr);
    }
  };
  RECT track, thumb;
  if (ScrollBarRects(true, track, thumb)) paintBar(m_vbarStyle, track, thumb);
  if (ScrollBarRects(false, track, thumb)) paintBar(m_hbarStyle, track, thumb);
}

bool CContainerUI::WantsEventsAt(POINT point) const {
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    RECT track, thumb;
    for (bool vertical : {true, false}) {
      if (ScrollBarRects(vertical, track, thumb) && PtInRect(track, point)) return true;
    }
  }
  return WantsEvents();
}

void CContainerUI::DoEvent(TEventUI& event) {
  const POINT p = event.ptMouse;
  if (event.Type == UIEVENT_BUTTONUP) {
    m_dragBar = 0;
    return;
  }
  SIZE pos;
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    pos = m_scrollPos;
    if (event.Type == UIEVENT_MOUSEMOVE) {
      RECT track, thumb;
      const bool vertical = m_dragBar == 1;
      if (m_dragBar == 0 || !ScrollBarRects(vertical, track, thumb)) return;
      // The thumb's travel maps onto the whole range.
      const int64_t travel = vertical ? (track.bottom - track.top) - (thumb.bottom - thumb.top)
                                      : (track.right - track.left) - (thumb.right - thumb.left);
      const int64_t moved = (vertical ? p.y : p.x) - int64_t{m_dragFrom};
      const int64_t range = vertical ? m_scrollRange.cy : m_scrollRange.cx;
      const int64_t target = travel > 0 ? m_dragStartPos + moved * range / travel
                                        : (moved > 0   ? range
                                           : moved < 0 ? 0
                                                       : m_dragStartPos);
      (vertical ? pos.cy : pos.cx) = static_cast<int>(std::clamp<int64_t>(target, 0, range));
    } else if (event.Type == UIEVENT_BUTTONDOWN) {
      RECT track, thumb;
      bool onBar = false;
      for (bool vertical : {true, false}) {
        if (!ScrollBarRects(vertical, track, thumb) || !PtInRect(track, p)) continue;
        onBar = true;
        int& axis = vertical ? pos.cy : pos.cx;
        if (PtInRect(thumb, p)) {
          m_dragBar = vertical ? 1 : 2;
          m_dragFrom = vertical ? p.y : p.x;
          m_dragStartPos = axis;
          return;
        }
        // One view's length towards the press.
        const int64_t page = vertical ? m_scrollView.bottom - m_scrollView.top : m_scrollView.right - m_scrollView.left;
        const bool before = vertical ? p.y < thumb.top : p.x < thumb.left;
        axis = static_cast<int>(std::clamp<int64_t>(int64_t{axis} + (before ? -page : page), 0, kMaxCoordinate));
        break;
      }
      if (!onBar) return;
    } else {
      return;
    }
  }
  SetScrollPos(pos);
}

CControlUI* CContainerUI::FindControlAt(POINT point) {
  if (!m_visible || !PtInRect(m_rect, point)) return nullptr;
  // Later children paint on top, so they are asked first.
  for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
    if (CControlUI* found = (*it)->FindControlAt(point)) return found;
  }
  return IsMouseTarget() ? this : nullptr;
}

bool CContainerUI::Remove(CControlUI* control) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  for (auto it = m_items.begin(); it != m_items.end(); ++it) {
    if (it->get() != control) continue;
    std::unique_ptr<CControlUI> owned = std::move(*it);
    m_items.erase(it);
    owned->SetParent(nullptr);
    if (m_manager != nullptr) m_manager->KeepRemoved(std::move(owned));
    Invalidate();
    return true;
  }
  return false;
}

void CContainerUI::PlaceFloats(const RECT& rect) {
  for (auto& item : m_items) {
    if (!item->IsFloat()) continue;
    const RECT& pos = item->GetFloatPos();
    item->SetPos(ClampRect(int64_t{rect.left} + pos.left, int64_t{rect.top} + pos.top, int64_t{rect.left} + pos.right,
                           int64_t{rect.top} + pos.bottom));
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
  control->SetParent(this);
  m_items.push_back(std::move(control));
  Invalidate();
  return true;
}

CControlUI* CContainerUI::GetItemAt(int index) const {
  return index >= 0 && index < GetCount() ? m_items[static_cast<size_t>(index)].get() : nullptr;
}

namespace {

// Shares `available` among the items along one axis: fixed sizes first, the
// rest split evenly among the items without one. 64 bits: many items with
// large sizes add up past an int. Hidden and floating items take no room.
template <typename FixedOf>
std::vector<int64_t> ShareAxis(const std::vector<std::unique_ptr<CControlUI>>& items, int64_t available,
                               FixedOf fixedOf) {
  int64_t fixedTotal = 0, flexible = 0;
  for (const auto& item : items) {
    if (!item->IsVisible() || item->IsFloat()) continue;
    const int fixed = fixedOf(*item);
    if (fixed > 0)
      fixedTotal += fixed;
    else
      ++flexible;
  }
  const int64_t share = flexible > 0 ? std::max<int64_t>(0, available - fixedTotal) / flexible : 0;
  std::vector<int64_t> sizes;
  for (const auto& item : items) {
    const int fixed = fixedOf(*item);
    sizes.push_back(!item->IsVisible() || item->IsFloat() ? 0 : (fixed > 0 ? fixed : share));
  }
  return sizes;
}

}  // namespace

void CVerticalLayoutUI::SetPos(const RECT& rect) {
  CControlUI::SetPos(rect);
  const RECT inner = ClampRect(int64_t{m_rect.left} + m_inset.left, int64_t{m_rect.top} + m_inset.top,
                               int64_t{m_rect.right} - m_inset.right, int64_t{m_rect.bottom} - m_inset.bottom);
  int64_t paddingTotal = 0, contentWidth = 0;
  for (const auto& item : m_items) {
    if (!item->IsVisible() || item->IsFloat()) continue;
    paddingTotal += int64_t{item->GetPadding().top} + item->GetPadding().bottom;
    if (item->GetFixedWidth() > 0)
      contentWidth = std::max<int64_t>(
          contentWidth, int64_t{item->GetFixedWidth()} + item->GetPadding().left + item->GetPadding().right);
  }
  const std::vector<int64_t> heights = ShareAxis(m_items, int64_t{inner.bottom} - inner.top - paddingTotal,
                                                 [](const CControlUI& c) { return c.GetFixedHeight(); });
  int64_t contentHeight = paddingTotal;
  for (int64_t h : heights) contentHeight += h;
  const RECT view = UpdateScrollRange(inner, contentWidth, contentHeight);
  const int64_t left = int64_t{view.left} - m_scrollPos.cx, right = int64_t{view.right} - m_scrollPos.cx;
  int64_t y = int64_t{view.top} - m_scrollPos.cy;
  for (size_t i = 0; i < m_items.size(); ++i) {
    CControlUI& item = *m_items[i];
    if (!item.IsVisible() || item.IsFloat()) continue;
    const RECT& pad = item.GetPadding();
    y += pad.top;
    const int64_t width = item.GetFixedWidth() > 0 ? item.GetFixedWidth() : right - left - pad.left - pad.right;
    item.SetPos(ClampRect(left + pad.left, y, left + pad.left + width, y + heights[i]));
    y += heights[i] + pad.bottom;
  }
  PlaceFloats(m_rect);
}

void CHorizontalLayoutUI::SetPos(const RECT& rect) {
  CControlUI::SetPos(rect);
  const RECT inner = ClampRect(int64_t{m_rect.left} + m_inset.left, int64_t{m_rect.top} + m_inset.top,
                               int64_t{m_rect.right} - m_inset.right, int64_t{m_rect.bottom} - m_inset.bottom);
  int64_t paddingTotal = 0, contentHeight = 0;
  for (const auto& item : m_items) {
    if (!item->IsVisible() || item->IsFloat()) continue;
    paddingTotal += int64_t{item->GetPadding().left} + item->GetPadding().right;
    if (item->GetFixedHeight() > 0)
      contentHeight = std::max<int64_t>(
          contentHeight, int64_t{item->GetFixedHeight()} + item->GetPadding().top + item->GetPadding().bottom);
  }
  const std::vector<int64_t> widths = ShareAxis(m_items, int64_t{inner.right} - inner.left - paddingTotal,
                                                [](const CControlUI& c) { return c.GetFixedWidth(); });
  int64_t contentWidth = paddingTotal;
  for (int64_t w : widths) contentWidth += w;
  const RECT view = UpdateScrollRange(inner, contentWidth, contentHeight);
  const int64_t top = int64_t{view.top} - m_scrollPos.cy, bottom = int64_t{view.bottom} - m_scrollPos.cy;
  int64_t x = int64_t{view.left} - m_scrollPos.cx;
  for (size_t i = 0; i < m_items.size(); ++i) {
    CControlUI& item = *m_items[i];
    if (!item.IsVisible() || item.IsFloat()) continue;
    const RECT& pad = item.GetPadding();
    x += pad.left;
    const int64_t height = item.GetFixedHeight() > 0 ? item.GetFixedHeight() : bottom - top - pad.top - pad.bottom;
    item.SetPos(ClampRect(x, top + pad.top, x + widths[i], top + pad.top + height));
    x += widths[i] + pad.right;
  }
  PlaceFloats(m_rect);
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
