// Text laid out by pango in the kit's font list (a CJK face first, so every
// language the skin carries finds its glyphs) at an absolute pixel size: the
// one place that list lives for controls, the rich edit, the tooltip,
// marked-up text and text measurement.
#pragma once

#include <pango/pangocairo.h>

#include <string>

namespace DuiLib {

// Marked-up text sets this list on its own layouts.
inline constexpr char kKitFontList[] = "WenQuanYi Micro Hei, DejaVu Sans, Sans";

// Owns one PangoLayout for cr holding text in the kit's font at size pixels.
class TextLayout {
 public:
  TextLayout(cairo_t* cr, const std::wstring& text, int size, bool bold);
  ~TextLayout();
  TextLayout(const TextLayout&) = delete;
  TextLayout& operator=(const TextLayout&) = delete;

  PangoLayout* get() const { return m_layout; }

 private:
  PangoLayout* m_layout;
};

}  // namespace DuiLib
