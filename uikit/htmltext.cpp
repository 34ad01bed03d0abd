// Marked-up text through pango markup; links found by pango's hit test.
#include "uikit/htmltext.h"

#include <glib.h>
#include <pango/pangocairo.h>

#include <cwchar>
#include <memory>

#include "platform/utf8.h"
#include "uikit/paintmanager.h"
#include "uikit/surface.h"
#include "uikit/textlayout.h"

namespace DuiLib {

namespace {

// Turns the kit's small tag markup into pango markup, draws it inside the control and reports
// clicks on links. ToPangoMarkup is the shared first step: painting uses its markup, while LinkAt
// and GetLinkContent use the links it collects, parsed afresh from the current text on each call.
// LinkAt repeats the layout of DoPaint with the same font, width, alignment and vertical offset,
// so the two must change together or clicks miss the drawn text. DoEvent ties a press to its
// release through m_pressedLink.
std::string Escaped(const std::string& text) {
  gchar* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
  std::string out = escaped;
  g_free(escaped);
  return out;
}

// "#AARRGGBB" or "#RRGGBB" to pango's "#RRGGBB".
std::string PangoColor(const std::wstring& value) {
  const uint32_t argb = ParseColor(value);
  char buffer[8];
  // Masking off the alpha leaves six digits, which fill the eight bytes together with '#' and the
  // NUL.
  snprintf(buffer, sizeof buffer, "#%06X", argb & 0xFFFFFF);
  return buffer;
}

// Drops the layout's reference on whichever return is taken. Do not copy it: both copies would
// release the same reference.
struct LayoutGuard {
  PangoLayout* layout = nullptr;
  ~LayoutGuard() {
    if (layout != nullptr) g_object_unref(layout);
  }
};

}  // namespace

// Copies text up to each '<', then handles the tag found there. Link offsets count UTF-8 bytes of
// the plain text, the unit in which pango reports hits: in "a&b<a x>go</a>" link x has start 3 and
// end 5, although "a&b" takes seven bytes once escaped. Links are appended, so callers pass an
// empty vector.
std::string CHtmlTextUI::ToPangoMarkup(const std::wstring& text, std::vector<Link>& links, int defaultSize) {
  std::string markup;
  int plainBytes = 0;
  std::vector<std::string> open;  // closing tags of the spans opened
  size_t at = 0;
  auto addText = [&](const std::wstring& piece) {
    const std::string utf8 = platform::WideToUtf8(piece);
    markup += Escaped(utf8);
    // Counts the bytes before escaping, because pango's indexes refer to the text after its markup
    // is parsed.
    plainBytes += static_cast<int>(utf8.size());
  };
  while (at < text.size()) {
    const size_t lt = text.find(L'<', at);
    if (lt == std::wstring::npos) {
      addText(text.substr(at));
      break;
    }
    addText(text.substr(at, lt - at));
    // Checked before looking for '>', so "1<<2" shows as "1<2" and does not start a tag.
    if (lt + 1 < text.size() && text[lt + 1] == L'<') {
      addText(L"<");
      at = lt + 2;
      continue;
    }
    const size_t gt = text.find(L'>', lt);
    // Without a closing '>' the rest is plain text, so "a < b" appears as typed.
    if (gt == std::wstring::npos) {
      addText(text.substr(lt));
      break;
    }
    std::wstring tag = text.substr(lt + 1, gt - lt - 1);
    at = gt + 1;
    const bool closing = !tag.empty() && tag[0] == L'/';
    if (closing) tag = tag.substr(1);
    const size_t space = tag.find(L' ');
    const std::wstring name = tag.substr(0, space);
    const std::wstring value = space == std::wstring::npos ? L"" : tag.substr(space + 1);
    // The tag goes but the text between its ends stays: "<i>x</i>" shows "x".
    if (name != L"a" && name != L"c" && name != L"f" && name != L"b") continue;  // unknown tags are dropped
    if (closing) {
      if (name == L"a" && !links.empty() && links.back().end < 0) links.back().end = plainBytes;
      // Closes the innermost span whatever the tag's name, so the output stays properly nested: in
      // "<b><c #FF0000>x</b>" the colour ends first. A closing tag with nothing open is ignored.
      if (name != L"a" && !open.empty()) {
        markup += open.back();
        open.pop_back();
      }
      continue;
    }
    if (name == L"a") {
      // An end of -1 marks the link as still open until "</a>" or the end of the text.
      links.push_back({value, plainBytes, -1});
    } else if (name == L"c") {
      markup += "<span foreground=\"" + PangoColor(value) + "\">";
      open.push_back("</span>");
    } else if (name == L"f") {
      // A missing or non-numeric size reads as 0 and falls back to defaultSize, as does a size
      // outside 1 to 999.
      const long size = wcstol(value.c_str(), nullptr, 10);
      // Pixels, as the kit's fonts are.
      markup += "<span font_desc=\"" + std::to_string(size > 0 && size < 1000 ? size : defaultSize) + "px\">";
      open.push_back("</span>");
    } else {
      markup += "<b>";
      open.push_back("</b>");
    }
  }
  // Pango rejects unbalanced markup as a whole, so spans left open are closed here, innermost
  // first.
  while (!open.empty()) {
    markup += open.back();
    open.pop_back();
  }
  for (Link& link : links) {
    if (link.end < 0) link.end = plainBytes;
  }
  return markup;
}

void CHtmlTextUI::DoPaint(cairo_t* cr, PaintStats& stats) {
  PaintBackground(cr);
  const std::wstring shown = GetShownText();
  if (shown.empty()) return;
  int size = 14;
  bool bold = false;
  ResolveFont(size, bold);
  std::vector<Link> links;
  const std::string markup = ToPangoMarkup(shown, links, size);
  LayoutGuard guard;
  guard.layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string(kKitFontList);
  // An absolute size is in device units, not points, so it matches the "px" spans: 14 becomes 14 *
  // PANGO_SCALE.
  pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
  if (bold) pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
  pango_layout_set_font_description(guard.layout, font);
  pango_font_description_free(font);
  pango_layout_set_markup(guard.layout, markup.c_str(), -1);
  const int width = m_rect.right - m_rect.left - m_textPadding.left - m_textPadding.right;
  // A width of -1 would mean "no wrapping" to pango, so a control with no room for text stops
  // after its background.
  if (width <= 0) return;
  pango_layout_set_width(guard.layout, width * PANGO_SCALE);
  pango_layout_set_alignment(guard.layout,
                             m_align == 1 ? PANGO_ALIGN_CENTER : (m_align == 2 ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT));
  int textWidth = 0, textHeight = 0;
  pango_layout_get_pixel_size(guard.layout, &textWidth, &textHeight);
  stats.unknownGlyphs += pango_layout_get_unknown_glyphs_count(guard.layout);
  const int height = m_rect.bottom - m_rect.top - m_textPadding.top - m_textPadding.bottom;
  int top = m_rect.top + m_textPadding.top;
  // In a height of 40, text 20 high moves down by 10; text taller than the room starts at the top
  // padding.
  if (m_valign == 1) top += std::max(0, (height - textHeight) / 2);
  if (m_valign == 2) top += std::max(0, height - textHeight);
  cairo_save(cr);
  cairo_rectangle(cr, m_rect.left, m_rect.top, m_rect.right - m_rect.left, m_rect.bottom - m_rect.top);
  cairo_clip(cr);
  const uint32_t color = CurrentTextColor();
  // The base colour, unpacked from ARGB; spans with their own foreground override it.
  cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0,
                        (color >> 24) / 255.0);
  cairo_move_to(cr, m_rect.left + m_textPadding.left, top);
  pango_cairo_show_layout(cr, guard.layout);
  cairo_restore(cr);
}

int CHtmlTextUI::LinkAt(POINT point) const {
  if (!PtInRect(m_rect, point)) return -1;
  const std::wstring shown = GetShownText();
  int size = 14;
  bool bold = false;
  ResolveFont(size, bold);
  std::vector<Link> links;
  const std::string markup = ToPangoMarkup(shown, links, size);
  // Without links the costly second layout is skipped.
  if (links.empty()) return -1;
  // A layout needs a cairo context to measure with; nothing is drawn on this single pixel.
  cairo_surface_t* surface = CreateImageSurface(CAIRO_FORMAT_ARGB32, 1, 1);
  if (surface == nullptr) return -1;
  cairo_t* cr = cairo_create(surface);
  LayoutGuard guard;
  guard.layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string(kKitFontList);
  pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
  if (bold) pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
  pango_layout_set_font_description(guard.layout, font);
  pango_font_description_free(font);
  pango_layout_set_markup(guard.layout, markup.c_str(), -1);
  const int width =
      std::max(1, static_cast<int>(m_rect.right - m_rect.left - m_textPadding.left - m_textPadding.right));
  pango_layout_set_width(guard.layout, width * PANGO_SCALE);
  pango_layout_set_alignment(guard.layout,
                             m_align == 1 ? PANGO_ALIGN_CENTER : (m_align == 2 ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT));
  int textWidth = 0, textHeight = 0;
  pango_layout_get_pixel_size(guard.layout, &textWidth, &textHeight);
  const int height = m_rect.bottom - m_rect.top - m_textPadding.top - m_textPadding.bottom;
  int top = m_rect.top + m_textPadding.top;
  if (m_valign == 1) top += std::max(0, (height - textHeight) / 2);
  if (m_valign == 2) top += std::max(0, height - textHeight);
  int index = 0, trailing = 0;
  // Converts the point to pango units relative to the text's origin, so 10 pixels to the right of
  // it is 10 * PANGO_SCALE. The result is false for a point outside the text, such as beside a
  // short line.
  const bool inside = pango_layout_xy_to_index(guard.layout, (point.x - m_rect.left - m_textPadding.left) * PANGO_SCALE,
                                               (point.y - top) * PANGO_SCALE, &index, &trailing);
  // Released before the returns below, as the guard looks after the layout alone.
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  if (!inside) return -1;
  for (size_t i = 0; i < links.size(); ++i) {
    // The end is exclusive: start 3 and end 5 match bytes 3 and 4, and an empty link matches
    // nothing.
    if (index >= links[i].start && index < links[i].end) return static_cast<int>(i);
  }
  return -1;
}

// Parses the text as it is now, so the index has to belong to the current text. An index out of
// range gives an empty string.
std::wstring CHtmlTextUI::GetLinkContent(int index) const {
  int size = 14;
  bool bold = false;
  ResolveFont(size, bold);
  std::vector<Link> links;
  ToPangoMarkup(GetShownText(), links, size);
  return index >= 0 && index < static_cast<int>(links.size()) ? links[static_cast<size_t>(index)].name : L"";
}

void CHtmlTextUI::DoEvent(TEventUI& event) {
  if (!IsShown() || !IsEnabled()) return;
  if (event.Type == UIEVENT_BUTTONDOWN) {
    m_pressedLink = LinkAt(event.ptMouse);
  } else if (event.Type == UIEVENT_BUTTONUP) {
    const int link = LinkAt(event.ptMouse);
    const int pressed = m_pressedLink;
    // Forgotten before the notification, so one press leads to at most one "link".
    m_pressedLink = -1;
    // Press and release outside links both give -1, so equality alone is not enough.
    if (link >= 0 && link == pressed && m_manager != nullptr) {
      m_manager->SendNotify(this, L"link", static_cast<WPARAM>(link));
    }
  }
}

}  // namespace DuiLib
