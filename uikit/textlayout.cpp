// Text laid out in the kit's fonts (see textlayout.h).
#include "uikit/textlayout.h"

#include "platform/utf8.h"

namespace DuiLib {

// Builds a pango layout for the cairo context from the kit's font list, a pixel size and the text
// as UTF-8, and releases it on destruction.
TextLayout::TextLayout(cairo_t* cr, const std::wstring& text, int size, bool bold)
    : m_layout(pango_cairo_create_layout(cr)) {
  PangoFontDescription* font = pango_font_description_from_string(kKitFontList);
  // Pango counts 1024 units (PANGO_SCALE) to a pixel, so size 12 is passed as 12288.
  pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
  if (bold) pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
  pango_layout_set_font_description(m_layout, font);
  pango_font_description_free(font);
  const std::string utf8 = platform::WideToUtf8(text);
  pango_layout_set_text(m_layout, utf8.c_str(), static_cast<int>(utf8.size()));
}

TextLayout::~TextLayout() { g_object_unref(m_layout); }

}  // namespace DuiLib
