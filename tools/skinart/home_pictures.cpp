// The home page's pictures: the banner and tab arrows, the page dots, the
// selected-caption mark and the caption line, and the toolbar pop-up's QR
// frame and link background.
#include <cmath>

#include "tools/skinart/skinart.h"

namespace skinart {
namespace {

// Draws the home page's pictures with cairo and lists them, each with its file name and size, for
// the group "home". Shapes that come in pairs share a function taking a direction or a selected
// flag: BannerArrow lays down a shade and then calls Chevron, which the tab arrows use directly.
// Pictures that occur once are drawn by lambdas inside HomePictures itself.
const Rgba kGold = Hex(0xE3A23C);

// A chevron pointing left (dir -1) or right (dir 1) centred in the picture.
void Chevron(cairo_t* cr, int w, int h, int dir, double size, double alpha) {
  SetColor(cr, Hex(0xFFFFFF, alpha));
  cairo_set_line_width(cr, 2.5);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  // size is half the height, and the width equals size. At 30x189 with dir -1 and size 8, the
  // points are (19, 86.5), (11, 94.5) and (19, 102.5).
  const double cx = w / 2.0, cy = h / 2.0;
  cairo_move_to(cr, cx - dir * size / 2, cy - size);
  cairo_line_to(cr, cx + dir * size / 2, cy);
  cairo_line_to(cr, cx - dir * size / 2, cy + size);
  cairo_stroke(cr);
}

void BannerArrow(cairo_t* cr, int w, int h, int dir) {
  // A soft shade towards the edge so the chevron reads on any banner.
  cairo_pattern_t* shade = cairo_pattern_create_linear(dir < 0 ? 0 : w, 0, dir < 0 ? w : 0, 0);
  // Offset 0 lies on the side the arrow points to, because the gradient's ends swap with dir; the
  // shade fades out towards the other side.
  cairo_pattern_add_color_stop_rgba(shade, 0, 0, 0, 0, 0.45);
  cairo_pattern_add_color_stop_rgba(shade, 1, 0, 0, 0, 0);
  cairo_set_source(cr, shade);
  cairo_paint(cr);
  // The context holds its own reference to the pattern, so ours can be released here.
  cairo_pattern_destroy(shade);
  Chevron(cr, w, h, dir, 8, 0.9);
}

void Dot(cairo_t* cr, int w, int h, bool selected) {
  // Radius 5 plus half the outline makes 5.5, which still fits the 12x12 picture.
  cairo_arc(cr, w / 2.0, h / 2.0, selected ? 5 : 4, 0, 2 * M_PI);
  SetColor(cr, selected ? kGold : Hex(0xFFFFFF, 0.55));
  cairo_fill_preserve(cr);
  SetColor(cr, Hex(0x000000, 0.35));
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
}

std::vector<Picture> HomePictures() {
  return {
      {"ann_arrow_left.png", 30, 189, false, [](cairo_t* cr, int w, int h) { BannerArrow(cr, w, h, -1); }},
      {"ann_arrow_right.png", 30, 189, false, [](cairo_t* cr, int w, int h) { BannerArrow(cr, w, h, 1); }},
      {"ann_tab_left.png", 30, 40, false, [](cairo_t* cr, int w, int h) { Chevron(cr, w, h, -1, 5, 0.7); }},
      {"ann_tab_right.png", 30, 40, false, [](cairo_t* cr, int w, int h) { Chevron(cr, w, h, 1, 5, 0.7); }},
      {"ann_dot.png", 12, 12, false, [](cairo_t* cr, int w, int h) { Dot(cr, w, h, false); }},
      {"ann_dot_selected.png", 12, 12, false, [](cairo_t* cr, int w, int h) { Dot(cr, w, h, true); }},
      {"ann_caption_selected.png", 67, 16, false,
       [](cairo_t* cr, int w, int h) {
         // A short gold bar under the selected caption's text.
         SetColor(cr, kGold);
         // At 67x16 the bar spans x 21.5 to 45.5 on the bottom two rows.
         RoundedRect(cr, w / 2.0 - 12, h - 2, 24, 2, 1);
         cairo_fill(cr);
       }},
      {"ann_caption_line.png", 334, 1, false,
       [](cairo_t* cr, int w, int) {
         cairo_pattern_t* line = cairo_pattern_create_linear(0, 0, w, 0);
         // These fractions are kGold to within rounding (0.89 * 255 is about 0xE3), written out
         // because colour stops take numbers from 0 to 1. Only the opacity changes, strongest in
         // the middle.
         cairo_pattern_add_color_stop_rgba(line, 0, 0.89, 0.64, 0.24, 0.05);
         cairo_pattern_add_color_stop_rgba(line, 0.5, 0.89, 0.64, 0.24, 0.6);
         cairo_pattern_add_color_stop_rgba(line, 1, 0.89, 0.64, 0.24, 0.05);
         cairo_set_source(cr, line);
         cairo_paint(cr);
         cairo_pattern_destroy(line);
       }},
      {"qr_bg.png", 152, 176, false,
       [](cairo_t* cr, int w, int h) {
         SetColor(cr, Hex(0x16191F, 0.96));
         RoundedRect(cr, 0.5, 0.5, w - 1, h - 1, 4);
         cairo_fill_preserve(cr);
         SetColor(cr, Hex(0x3A3D44));
         cairo_set_line_width(cr, 1);
         cairo_stroke(cr);
         SetColor(cr, Hex(0xFFFFFF));
         // The white square leaves 12 at the left, top and right of the 152 wide frame, and 36
         // below it.
         cairo_rectangle(cr, 12, 12, 128, 128);
         cairo_fill(cr);
       }},
      {"menu_bg.png", 152, 40, false,
       [](cairo_t* cr, int w, int h) {
         SetColor(cr, Hex(0x16191F, 0.96));
         cairo_paint(cr);
         SetColor(cr, Hex(0x2E3138));
         // A separator on the last pixel row, 12 short of either side.
         cairo_rectangle(cr, 12, h - 1, w - 24, 1);
         cairo_fill(cr);
       }},
  };
}

}  // namespace
}  // namespace skinart

// The name is qualified because the namespaces are already closed; the unnamed one inside skinart
// is still reachable from this same file.
SKINART_GROUP("home", skinart::HomePictures);
