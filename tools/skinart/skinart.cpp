// The table of skin picture groups and the drawing helpers they share (see
// skinart.h).
#include "tools/skinart/skinart.h"

#include <pango/pangocairo.h>

#include <cmath>
#include <cstdio>

namespace skinart {

namespace {

// Holds the table of picture groups, renders single pictures and supplies the colour, shape and
// text helpers that painters call. The table is a function-local static, so it is built by the
// first registration even when that comes from another file's static initialiser. Render prepares
// a surface and a context, then hands both drawing and size to the picture's own function.
// TextExtent and TextPath build their layouts through the same MakeLayout, so a measured size
// matches the outline drawn later with the same style.
std::map<std::string, GroupFn>& Table() {
  static std::map<std::string, GroupFn> table;
  return table;
}

PangoLayout* MakeLayout(cairo_t* cr, const std::string& text, const TextStyle& style) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, style.family.c_str());
  pango_font_description_set_weight(font, style.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  // An absolute size is in device units, so the text does not depend on a DPI setting as a size in
  // points would.
  pango_font_description_set_absolute_size(font, style.size * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  if (style.letterSpacing != 0) {
    PangoAttrList* attributes = pango_attr_list_new();
    // The list takes ownership of the attribute, and the layout keeps its own reference to the
    // list, so only the list is released here.
    pango_attr_list_insert(attributes,
                           pango_attr_letter_spacing_new(static_cast<int>(style.letterSpacing * PANGO_SCALE)));
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
  }
  pango_layout_set_text(layout, text.c_str(), -1);
  return layout;
}

}  // namespace

bool RegisterGroup(const char* name, GroupFn pictures) {
  // emplace leaves an existing entry alone, so the first group of a name stays.
  if (!Table().emplace(name, pictures).second) {
    std::fprintf(stderr, "skinart: group %s registered twice\n", name);
    return false;
  }
  return true;
}

const std::map<std::string, GroupFn>& Groups() { return Table(); }

cairo_surface_t* Render(const Picture& picture) {
  cairo_surface_t* surface = cairo_image_surface_create(picture.opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32,
                                                        picture.width, picture.height);
  cairo_t* cr = cairo_create(surface);
  // Text drawn the same way on every machine: grey anti-aliasing, no hinting.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  // This must come before draw, since pango takes the font options from the context when a layout
  // is created.
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
  picture.draw(cr, picture.width, picture.height);
  cairo_destroy(cr);
  // Completes pending drawing so that the caller can read the pixels directly.
  cairo_surface_flush(surface);
  return surface;
}

Rgba Hex(unsigned rgb, double alpha) {
  // 0xE3A23C becomes 227/255, 162/255 and 60/255, about 0.89, 0.64 and 0.24.
  return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, alpha};
}

void SetColor(cairo_t* cr, const Rgba& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double radius) {
  // A larger radius would make the corner arcs overlap: a 20 by 8 box asked for 6 gets 4.
  radius = std::min(radius, std::min(w, h) / 2);
  // Without this, the first arc would be joined by a line to any point left in the path.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - radius, y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x + radius, y + h - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void VerticalGradient(cairo_t* cr, double y0, double y1, const std::vector<std::pair<double, Rgba>>& stops) {
  cairo_pattern_t* pattern = cairo_pattern_create_linear(0, y0, 0, y1);
  for (const auto& [offset, c] : stops) cairo_pattern_add_color_stop_rgba(pattern, offset, c.r, c.g, c.b, c.a);
  cairo_set_source(cr, pattern);
  // The context holds its own reference, so the gradient stays usable as the source.
  cairo_pattern_destroy(pattern);
}

void TextExtent(cairo_t* cr, const std::string& text, const TextStyle& style, double* width, double* height) {
  PangoLayout* layout = MakeLayout(cr, text, style);
  PangoRectangle ink, logical;
  pango_layout_get_pixel_extents(layout, &ink, &logical);
  *width = ink.width;
  *height = ink.height;
  g_object_unref(layout);
}

void TextPath(cairo_t* cr, const std::string& text, const TextStyle& style, double x, double y) {
  PangoLayout* layout = MakeLayout(cr, text, style);
  PangoRectangle ink, logical;
  pango_layout_get_pixel_extents(layout, &ink, &logical);
  // The layout's origin is not where its ink begins, so the ink offset is subtracted to put the
  // visible edge at (x, y).
  cairo_move_to(cr, x - ink.x, y - ink.y);
  pango_cairo_layout_path(cr, layout);
  g_object_unref(layout);
}

}  // namespace skinart
