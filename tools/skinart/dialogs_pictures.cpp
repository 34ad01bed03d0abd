// The dialogs' pictures: check box and radio marks, the settings page's tab
// option states, the scroll thumb and the combo box frame.
#include "tools/skinart/skinart.h"

namespace skinart {
namespace {

// Draws the small pictures of the dialogs with cairo, each function covering the variants of one
// control. DialogPictures pairs every file name and size with a drawing, using small lambdas to
// fix the variant, and the last line registers that list as the group "dialogs". The functions
// scale from the width and height they are given, though insets and line widths are fixed in
// pixels. The two colours here are shared so that the active and idle states match across
// controls.
const Rgba kGold = Hex(0xE3A23C);
const Rgba kFrame = Hex(0x8A909C);

void DrawCheck(cairo_t* cr, int w, int h, bool on) {
  // The inset of 1 leaves room for the outline, which reaches 0.6 outside the path.
  RoundedRect(cr, 1, 1, w - 2, h - 2, 3);
  SetColor(cr, on ? kGold : Hex(0x000000, 0.25));
  cairo_fill_preserve(cr);
  SetColor(cr, on ? kGold : kFrame);
  cairo_set_line_width(cr, 1.2);
  cairo_stroke(cr);
  if (!on) return;
  cairo_set_line_width(cr, 2);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  SetColor(cr, Hex(0x1E232B));
  // The tick is placed by fractions of the size: at 16x16 it runs from (4, 8.3) down to (6.9,
  // 11.2) and up to (12.2, 5.1).
  cairo_move_to(cr, w * 0.25, h * 0.52);
  cairo_line_to(cr, w * 0.43, h * 0.70);
  cairo_line_to(cr, w * 0.76, h * 0.32);
  cairo_stroke(cr);
}

void DrawRadio(cairo_t* cr, int w, int h, bool on) {
  const double r = w / 2.0 - 1;
  // The end angle is slightly over two pi, so the ring closes without a gap. At 16 wide the radius
  // is 7.
  cairo_arc(cr, w / 2.0, h / 2.0, r, 0, 6.2832);
  SetColor(cr, Hex(0x000000, 0.25));
  cairo_fill_preserve(cr);
  SetColor(cr, on ? kGold : kFrame);
  cairo_set_line_width(cr, 1.2);
  cairo_stroke(cr);
  if (!on) return;
  // The stroke above cleared the path; otherwise cairo would join the ring to this dot with a
  // line.
  cairo_arc(cr, w / 2.0, h / 2.0, r * 0.5, 0, 6.2832);
  SetColor(cr, kGold);
  cairo_fill(cr);
}

// A tab option: selected gets a gold bar at the left over a lighter band.
void DrawTab(cairo_t* cr, int w, int h, int state) {
  // State 0 leaves the picture untouched; 1 draws the fainter band alone.
  if (state == 0) return;
  cairo_rectangle(cr, 0, 0, w, h);
  SetColor(cr, state == 2 ? Hex(0xFFFFFF, 0.10) : Hex(0xFFFFFF, 0.05));
  cairo_fill(cr);
  if (state != 2) return;
  cairo_rectangle(cr, 0, 0, 3, h);
  SetColor(cr, kGold);
  cairo_fill(cr);
}

void DrawThumb(cairo_t* cr, int w, int h) {
  // The radius is half the drawn width, so the ends are half circles: 8 wide gives a 6 wide bar
  // with radius 3.
  RoundedRect(cr, 1, 0, w - 2, h, (w - 2) / 2.0);
  SetColor(cr, Hex(0xC8CCD4, 0.55));
  cairo_fill(cr);
}

void DrawCombo(cairo_t* cr, int w, int h, bool hot) {
  // The half-pixel inset puts the 1 wide outline on whole pixels, which keeps its straight edges
  // sharp.
  RoundedRect(cr, 0.5, 0.5, w - 1, h - 1, 4);
  SetColor(cr, Hex(0x000000, hot ? 0.35 : 0.25));
  cairo_fill_preserve(cr);
  SetColor(cr, hot ? kGold : kFrame);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  cairo_set_line_width(cr, 1.6);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  SetColor(cr, Hex(0xD6D9DE));
  // The arrow's centre stays 16 from the right edge whatever the width; at 200x32 its tip is at
  // (184, 18.5).
  const double cx = w - 16, cy = h / 2.0;
  cairo_move_to(cr, cx - 5, cy - 2.5);
  cairo_line_to(cr, cx, cy + 2.5);
  cairo_line_to(cr, cx + 5, cy - 2.5);
  cairo_stroke(cr);
}

std::vector<Picture> DialogPictures() {
  return {
      {"check_off.png", 16, 16, false, [](cairo_t* cr, int w, int h) { DrawCheck(cr, w, h, false); }},
      {"check_on.png", 16, 16, false, [](cairo_t* cr, int w, int h) { DrawCheck(cr, w, h, true); }},
      {"radio_off.png", 16, 16, false, [](cairo_t* cr, int w, int h) { DrawRadio(cr, w, h, false); }},
      {"radio_on.png", 16, 16, false, [](cairo_t* cr, int w, int h) { DrawRadio(cr, w, h, true); }},
      {"tab_hot.png", 160, 48, false, [](cairo_t* cr, int w, int h) { DrawTab(cr, w, h, 1); }},
      {"tab_selected.png", 160, 48, false, [](cairo_t* cr, int w, int h) { DrawTab(cr, w, h, 2); }},
      {"scroll_thumb.png", 8, 48, false, DrawThumb},
      {"combo_normal.png", 200, 32, false, [](cairo_t* cr, int w, int h) { DrawCombo(cr, w, h, false); }},
      {"combo_hot.png", 200, 32, false, [](cairo_t* cr, int w, int h) { DrawCombo(cr, w, h, true); }},
  };
}

SKINART_GROUP("dialogs", DialogPictures);

}  // namespace
}  // namespace skinart
