// The main window's pictures: background, logo, icon 130, caption glyphs,
// action and dialog buttons, progress bar, bars and the mask.
#include <array>
#include <cmath>

#include "tools/skinart/skinart.h"

namespace skinart {
namespace {

// Draws the main window's pictures in cairo vector code. MainWindowPictures pairs each painter
// with a file name, a size and an opacity flag, and the macro on the last line puts that function
// into the group table. Render later makes a surface and calls the painter with the picture's own
// width and height. Painters leave colours, line widths and scales set on the context, which is
// harmless because Render makes a new context for each picture. Within a picture the order of
// calls matters: later shapes cover earlier ones, and a fill or stroke without preserve empties
// the path for the next shape.
const Rgba kGoldLight = Hex(0xF7E1A4);
const Rgba kGold = Hex(0xE3A23C);
const Rgba kGoldDark = Hex(0xA8661A);

// A ridge line from x 0 to width by midpoint displacement, filled down to the bottom.
void Ridge(cairo_t* cr, Random& random, double width, double height, double base, double roughness, int levels) {
  // Both ends start at base and are never displaced. Each level doubles the segments, so 7 levels
  // give 129 points and 6 give 65.
  std::vector<double> points(2, base);
  double amplitude = roughness;
  for (int level = 0; level < levels; ++level) {
    std::vector<double> next;
    for (size_t i = 0; i + 1 < points.size(); ++i) {
      next.push_back(points[i]);
      // Uniform lies in [0, 1), so the midpoint moves by at most amplitude, up or down.
      next.push_back((points[i] + points[i + 1]) / 2 + (random.Uniform() * 2 - 1) * amplitude);
    }
    next.push_back(points.back());
    points.swap(next);
    // The shrinking steps add up to less than roughness / 0.45. With base 430 and roughness 70 the
    // ridge stays within about 156 pixels of its base, between y 274 and 586.
    amplitude *= 0.55;
  }
  // Only the path is built here; the caller sets the colour and fills it.
  cairo_move_to(cr, 0, height);
  for (size_t i = 0; i < points.size(); ++i) cairo_line_to(cr, width * i / (points.size() - 1), points[i]);
  cairo_line_to(cr, width, height);
  cairo_close_path(cr);
}

// Adds a closed outline without filling it. With x 720, top 250, width 34 and roof 70, the walls
// stand at x 703 and 737 and begin at y 320, below the tip at 250.
void Spire(cairo_t* cr, double x, double top, double width, double roof, double bottom) {
  cairo_move_to(cr, x - width / 2, bottom);
  cairo_line_to(cr, x - width / 2, top + roof);
  cairo_line_to(cr, x, top);
  cairo_line_to(cr, x + width / 2, top + roof);
  cairo_line_to(cr, x + width / 2, bottom);
  cairo_close_path(cr);
}

// A bramble stem along a quadratic curve with thorns on alternating sides.
void Bramble(cairo_t* cr, double x0, double y0, double cx, double cy, double x1, double y1, double thickness) {
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cr, thickness);
  cairo_move_to(cr, x0, y0);
  // Cairo has only cubic curves, so the single control point (cx, cy) is turned into the two that
  // give the same quadratic: each lies two thirds of the way from an end to it.
  cairo_curve_to(cr, (x0 + 2 * cx) / 3, (y0 + 2 * cy) / 3, (x1 + 2 * cx) / 3, (y1 + 2 * cy) / 3, x1, y1);
  cairo_stroke(cr);
  // Eleven thorns at t = 1/12 to 11/12, which leaves both ends of the stem bare.
  for (int i = 1; i < 12; ++i) {
    const double t = i / 12.0, u = 1 - t;
    const double x = u * u * x0 + 2 * u * t * cx + t * t * x1;
    const double y = u * u * y0 + 2 * u * t * cy + t * t * y1;
    // The curve's derivative at t gives the direction of the stem. It must not be zero, since it
    // is divided by its own length below.
    double dx = 2 * u * (cx - x0) + 2 * t * (x1 - cx), dy = 2 * u * (cy - y0) + 2 * t * (y1 - cy);
    const double length = std::hypot(dx, dy);
    dx /= length;
    dy /= length;
    const double side = (i % 2) ? 1 : -1;
    const double nx = -dy * side, ny = dx * side;
    // Thorns shrink along the stem from 2.1 to 1.1 times the thickness; for thickness 7 that is
    // 14.7 down to 7.7 pixels. The tip also leans forward by 0.6 of this.
    const double spike = thickness * (2.2 - 1.2 * t);
    cairo_move_to(cr, x - dx * thickness * 0.8, y - dy * thickness * 0.8);
    cairo_line_to(cr, x + nx * spike + dx * spike * 0.6, y + ny * spike + dy * spike * 0.6);
    cairo_line_to(cr, x + dx * thickness * 0.8, y + dy * thickness * 0.8);
    cairo_close_path(cr);
    cairo_fill(cr);
  }
}

// The path must be empty on entry, because anything left in it would be filled along with the
// letters. The measured ink height makes the gradient run exactly from the top of the letters to
// their bottom.
void GoldText(cairo_t* cr, const std::string& text, const TextStyle& style, double x, double y, double shadow) {
  double width = 0, height = 0;
  TextExtent(cr, text, style, &width, &height);
  // The shadow goes down first so that the letters cover it. It falls half as far to the right as
  // down: a shadow of 3 is offset by 1.5 and 3.
  if (shadow > 0) {
    cairo_save(cr);
    TextPath(cr, text, style, x + shadow * 0.5, y + shadow);
    SetColor(cr, Hex(0x000000, 0.55));
    cairo_fill(cr);
    cairo_restore(cr);
  }
  TextPath(cr, text, style, x, y);
  cairo_pattern_t* fill = cairo_pattern_create_linear(0, y, 0, y + height);
  cairo_pattern_add_color_stop_rgb(fill, 0, kGoldLight.r, kGoldLight.g, kGoldLight.b);
  cairo_pattern_add_color_stop_rgb(fill, 0.55, kGold.r, kGold.g, kGold.b);
  cairo_pattern_add_color_stop_rgb(fill, 1, kGoldDark.r, kGoldDark.g, kGoldDark.b);
  cairo_set_source(cr, fill);
  // Preserve keeps the letter outlines for the dark stroke that follows.
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(fill);
  SetColor(cr, Hex(0x2A1806, 0.8));
  // The outline grows with the text but not below 0.8: size 58 gives 1.45, while size 21 would
  // give 0.525 and gets 0.8.
  cairo_set_line_width(cr, std::max(0.8, style.size / 40));
  cairo_stroke(cr);
}

// A crown of three thorns over a diamond: the product's emblem.
void Emblem(cairo_t* cr, double cx, double cy, double size) {
  // size is the full height of the diamond; its width is 0.62 of that, so size 26 is about 16
  // wide.
  const double s = size / 2;
  cairo_move_to(cr, cx, cy - s);
  cairo_line_to(cr, cx + s * 0.62, cy);
  cairo_line_to(cr, cx, cy + s);
  cairo_line_to(cr, cx - s * 0.62, cy);
  cairo_close_path(cr);
  cairo_pattern_t* fill = cairo_pattern_create_linear(cx - s, cy - s, cx + s, cy + s);
  cairo_pattern_add_color_stop_rgb(fill, 0, kGoldLight.r, kGoldLight.g, kGoldLight.b);
  cairo_pattern_add_color_stop_rgb(fill, 1, kGoldDark.r, kGoldDark.g, kGoldDark.b);
  cairo_set_source(cr, fill);
  cairo_fill(cr);
  cairo_pattern_destroy(fill);
  // The dark cut through the diamond and its thorns.
  SetColor(cr, Hex(0x1A0F08));
  cairo_set_line_width(cr, std::max(1.0, size / 16));
  cairo_move_to(cr, cx, cy - s * 0.7);
  cairo_line_to(cr, cx, cy + s * 0.7);
  cairo_stroke(cr);
  // side mirrors the thorn both across and down: the right one points up, with its tip 0.40 s
  // above the centre, and the left one points down, with its tip 0.30 s below it.
  for (int side : {-1, 1}) {
    cairo_move_to(cr, cx, cy - s * 0.15 * side);
    cairo_line_to(cr, cx + side * s * 0.32, cy - s * 0.35 * side - s * 0.05);
    cairo_line_to(cr, cx, cy + s * 0.05 * side);
    cairo_close_path(cr);
    cairo_fill(cr);
  }
}

// Only the sky, the stars, the span of the ridges and the title's centring follow w and h. The
// moon, mist, keep and brambles use fixed coordinates for a 1280 by 720 canvas, so a new size
// means moving them by hand.
void DrawBackground(cairo_t* cr, int w, int h) {
  VerticalGradient(cr, 0, h,
                   {{0.0, Hex(0x070A18)},
                    {0.35, Hex(0x141B36)},
                    {0.58, Hex(0x3A2C4A)},
                    {0.70, Hex(0x8A4E4A)},
                    {0.76, Hex(0xC77A4C)},
                    {1.0, Hex(0x2A1A22)}});
  cairo_paint(cr);

  // The fixed seed gives the same picture on each run. The ridges draw from the same sequence
  // after the stars, so changing the number of stars, or of random calls per star, also reshapes
  // the hills.
  Random random(0x5AB1E);
  for (int i = 0; i < 260; ++i) {
    // The product of two random numbers leans towards 0, which crowds the stars near the top. None
    // lies below 0.62 h, and fade reaches 0 there, so the field has no visible lower edge.
    const double x = random.Uniform() * w, y = random.Uniform() * random.Uniform() * h * 0.62;
    const double fade = 1 - y / (h * 0.62);
    SetColor(cr, Hex(0xFFF6E0, (0.25 + 0.75 * random.Uniform()) * fade));
    cairo_arc(cr, x, y, 0.4 + random.Uniform() * 1.1, 0, 2 * M_PI);
    cairo_fill(cr);
  }

  // Moon and its halo.
  const double mx = 1010, my = 250;
  // Beyond the outer radius the last stop carries on with alpha 0, so painting the whole canvas
  // changes only the area around the moon.
  cairo_pattern_t* halo = cairo_pattern_create_radial(mx, my, 50, mx, my, 260);
  cairo_pattern_add_color_stop_rgba(halo, 0, 1.0, 0.93, 0.78, 0.28);
  cairo_pattern_add_color_stop_rgba(halo, 1, 1.0, 0.93, 0.78, 0.0);
  cairo_set_source(cr, halo);
  cairo_paint(cr);
  cairo_pattern_destroy(halo);
  // The bright inner circle sits up and to the left of the centre, which shades the disc like a
  // ball. The gradient's radius of 54 reaches just past the 52 that is drawn.
  cairo_pattern_t* disc = cairo_pattern_create_radial(mx - 14, my - 14, 4, mx, my, 54);
  cairo_pattern_add_color_stop_rgb(disc, 0, 1.0, 0.98, 0.92);
  cairo_pattern_add_color_stop_rgb(disc, 1, 0.92, 0.84, 0.68);
  cairo_set_source(cr, disc);
  cairo_arc(cr, mx, my, 52, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_pattern_destroy(disc);
  SetColor(cr, Hex(0xC9B894, 0.35));
  // Offsets from the moon's centre and radii; each patch ends within 28 pixels of the centre, well
  // inside the disc.
  for (auto [dx, dy, r] : {std::array<double, 3>{-16, 8, 9}, {14, -12, 6}, {10, 20, 5}, {-6, -22, 4}}) {
    cairo_arc(cr, mx + dx, my + dy, r, 0, 2 * M_PI);
    cairo_fill(cr);
  }

  // Three ranges, paler with distance.
  Ridge(cr, random, w, h, 430, 70, 7);
  SetColor(cr, Hex(0x3B3352, 0.85));
  cairo_fill(cr);
  Ridge(cr, random, w, h, 485, 60, 7);
  SetColor(cr, Hex(0x221D33));
  cairo_fill(cr);

  // Mist in the valley.
  VerticalGradient(cr, 470, 600, {{0, Hex(0xD8C8D8, 0)}, {0.5, Hex(0xD8C8D8, 0.16)}, {1, Hex(0xD8C8D8, 0)}});
  // The gradient is fully transparent at y 470 and 600, the rectangle's own edges, so no border
  // shows.
  cairo_rectangle(cr, 0, 470, w, 130);
  cairo_fill(cr);

  // The keep on its crag.
  SetColor(cr, Hex(0x110E1C));
  cairo_move_to(cr, 520, h);
  cairo_curve_to(cr, 560, 520, 600, 470, 650, 455);
  cairo_line_to(cr, 790, 450);
  cairo_curve_to(cr, 830, 470, 860, 520, 900, h);
  cairo_close_path(cr);
  cairo_fill(cr);
  // The five spires and the hall's rectangle gather in one path and are filled together. All run
  // in the same direction, so under cairo's default winding rule their overlaps stay solid.
  Spire(cr, 720, 250, 34, 70, 460);
  Spire(cr, 672, 320, 26, 52, 460);
  Spire(cr, 770, 300, 28, 56, 460);
  Spire(cr, 630, 370, 20, 40, 460);
  Spire(cr, 812, 360, 22, 44, 460);
  cairo_rectangle(cr, 640, 395, 165, 70);
  cairo_fill(cr);
  // Fourteen merlons, 7 wide with gaps of 5. The last starts at 798 and ends at 805, flush with
  // the hall, and each dips one pixel below the hall's top at 395 to avoid a seam.
  for (double x = 642; x < 802; x += 12) {
    cairo_rectangle(cr, x, 388, 7, 8);
  }
  cairo_fill(cr);
  // Lit windows.
  SetColor(cr, Hex(0xFFB85A, 0.9));
  for (auto [x, y] : {std::array<double, 2>{718, 330}, {669, 380}, {768, 362}, {700, 420}, {742, 414}, {660, 430}}) {
    cairo_rectangle(cr, x, y, 4, 7);
  }
  cairo_fill(cr);
  // Centred on the highest window, at (718, 330).
  cairo_pattern_t* glow = cairo_pattern_create_radial(720, 330, 2, 720, 330, 40);
  cairo_pattern_add_color_stop_rgba(glow, 0, 1.0, 0.72, 0.35, 0.35);
  cairo_pattern_add_color_stop_rgba(glow, 1, 1.0, 0.72, 0.35, 0.0);
  cairo_set_source(cr, glow);
  cairo_paint(cr);
  cairo_pattern_destroy(glow);

  // Drawn after the keep so that it stands in front. Six levels give segments 20 pixels wide
  // instead of 10, a coarser line for the nearest ridge.
  Ridge(cr, random, w, h, 575, 40, 6);
  SetColor(cr, Hex(0x0C0A14));
  cairo_fill(cr);

  // Brambles framing the lower corners.
  SetColor(cr, Hex(0x06050B));
  // Each stem starts on or beyond the canvas edge, so its root is not seen.
  Bramble(cr, -20, 720, 140, 520, 330, 560, 7);
  Bramble(cr, 60, 720, 180, 610, 420, 640, 5);
  Bramble(cr, 1300, 700, 1140, 520, 960, 575, 7);
  Bramble(cr, 1240, 720, 1120, 620, 880, 650, 5);

  // Title over the sky.
  TextStyle title{"DejaVu Serif", 58, true, 8};
  double tw = 0, th = 0;
  TextExtent(cr, "SABLETHORN", title, &tw, &th);
  GoldText(cr, "SABLETHORN", title, (w - tw) / 2, 92, 3);
  SetColor(cr, Hex(0xE3A23C, 0.7));
  cairo_set_line_width(cr, 1);
  // The extra 0.5 centres the one-pixel line on a pixel row, since th is a whole number; on a
  // boundary it would blur over two rows. The 48-pixel gap leaves room for the emblem.
  cairo_move_to(cr, w / 2.0 - tw / 2, 92 + th + 18.5);
  cairo_line_to(cr, w / 2.0 - 24, 92 + th + 18.5);
  cairo_move_to(cr, w / 2.0 + 24, 92 + th + 18.5);
  cairo_line_to(cr, w / 2.0 + tw / 2, 92 + th + 18.5);
  cairo_stroke(cr);
  Emblem(cr, w / 2.0, 92 + th + 18.5, 22);
}

void DrawLogo(cairo_t* cr, int, int h) {
  // The emblem spans about x 7 to 23, clear of the text that starts at 36.
  Emblem(cr, 15, h / 2.0, 26);
  TextStyle style{"DejaVu Serif", 21, true, 1};
  double tw = 0, th = 0;
  TextExtent(cr, "Sablethorn", style, &tw, &th);
  GoldText(cr, "Sablethorn", style, 36, (h - th) / 2, 1.5);
}

void DrawIcon(cairo_t* cr, int w, int h) {
  // A stroke straddles its path, so at 64 pixels the 2-pixel inset and 2-pixel line cover pixels 1
  // to 3 and leave one clear at the edge.
  const double inset = w / 32.0;
  RoundedRect(cr, inset, inset, w - 2 * inset, h - 2 * inset, w * 0.22);
  cairo_pattern_t* fill = cairo_pattern_create_linear(0, 0, 0, h);
  cairo_pattern_add_color_stop_rgb(fill, 0, 0.20, 0.15, 0.30);
  cairo_pattern_add_color_stop_rgb(fill, 1, 0.05, 0.04, 0.09);
  cairo_set_source(cr, fill);
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(fill);
  SetColor(cr, kGold);
  cairo_set_line_width(cr, w / 32.0);
  cairo_stroke(cr);
  Emblem(cr, w / 2.0, h / 2.0, h * 0.68);
}

// Colours are packed as 0xRRGGBB for Hex. highlight is the alpha of the white sheen at the top,
// and 0 leaves the sheen out.
struct ButtonLook {
  unsigned top, bottom, border;
  double highlight;
};

// A raised button; `radius` also sets the corner the kit keeps when stretching.
void DrawButton(cairo_t* cr, int w, int h, const ButtonLook& look, double radius) {
  // The half-pixel inset makes the one-pixel border fill the outermost pixels exactly.
  RoundedRect(cr, 0.5, 0.5, w - 1, h - 1, radius);
  const Rgba top = Hex(look.top), bottom = Hex(look.bottom);
  VerticalGradient(cr, 0, h, {{0, top}, {1, bottom}});
  cairo_fill_preserve(cr);
  SetColor(cr, Hex(look.border));
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  if (look.highlight > 0) {
    // The sheen fades to nothing at half height, so the lower edge of its rectangle is invisible.
    // Its smaller radius keeps it inside the border's corners.
    VerticalGradient(cr, 1, h / 2.0, {{0, Hex(0xFFFFFF, look.highlight)}, {1, Hex(0xFFFFFF, 0)}});
    RoundedRect(cr, 1.5, 1.5, w - 3, h / 2.0, radius - 1);
    cairo_fill(cr);
  }
}

const ButtonLook kActionNormal{0xF1B04A, 0xCF821F, 0x7A4710, 0.30};
const ButtonLook kActionHot{0xFFC865, 0xE2962C, 0x8A5414, 0.40};
const ButtonLook kActionPushed{0xC47F1E, 0xB07018, 0x6A3C0C, 0.08};
const ButtonLook kActionDisabled{0x626772, 0x4A4E57, 0x33363D, 0.10};
const ButtonLook kSecondaryNormal{0x434955, 0x31363F, 0x5A606B, 0.12};
const ButtonLook kSecondaryHot{0x525966, 0x3C424C, 0x6E7582, 0.16};
const ButtonLook kSecondaryPushed{0x2C3038, 0x2A2E36, 0x4A505B, 0.0};

enum class Glyph { Settings, Minimise, Close, Up };

void DrawCaptionButton(cairo_t* cr, int w, int h, Glyph glyph) {
  // Three frames side by side: normal, hot, pushed.
  const double frame = w / 3.0;
  for (int state = 0; state < 3; ++state) {
    cairo_save(cr);
    // Each frame is drawn as if it began at x 0, and the restore at the end of the loop undoes the
    // shift. A 108-pixel strip has frames of 36.
    cairo_translate(cr, state * frame, 0);
    if (state > 0) {
      const bool close = glyph == Glyph::Close;
      // The normal frame has no plate and stays transparent behind the glyph. Close gets solid
      // reds; the other glyphs get a faint white that lets the background through.
      SetColor(cr, close ? Hex(state == 1 ? 0xD0453C : 0xA8322B) : Hex(0xFFFFFF, state == 1 ? 0.14 : 0.24));
      RoundedRect(cr, 2, 2, frame - 4, h - 4, 4);
      cairo_fill(cr);
    }
    SetColor(cr, state == 0 ? Hex(0xD8DCE3) : Hex(0xFFFFFF));
    cairo_set_line_width(cr, 1.6);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    const double cx = frame / 2, cy = h / 2.0;
    // The cases only add lines to the path; the single stroke after the switch draws them.
    switch (glyph) {
      case Glyph::Settings:
        for (int line = -1; line <= 1; ++line) {
          cairo_move_to(cr, cx - 7, cy + line * 5);
          cairo_line_to(cr, cx + 7, cy + line * 5);
        }
        break;
      case Glyph::Minimise:
        cairo_move_to(cr, cx - 7, cy + 0.5);
        cairo_line_to(cr, cx + 7, cy + 0.5);
        break;
      case Glyph::Up:
        cairo_move_to(cr, cx, cy + 7);
        cairo_line_to(cr, cx, cy - 6);
        cairo_move_to(cr, cx - 6, cy);
        cairo_line_to(cr, cx, cy - 6);
        cairo_line_to(cr, cx + 6, cy);
        break;
      case Glyph::Close:
        cairo_move_to(cr, cx - 6, cy - 6);
        cairo_line_to(cr, cx + 6, cy + 6);
        cairo_move_to(cr, cx + 6, cy - 6);
        cairo_line_to(cr, cx - 6, cy + 6);
        break;
    }
    cairo_stroke(cr);
    cairo_restore(cr);
  }
}

void DrawFolderGlyph(cairo_t* cr, int w, int h) {
  // A tabbed folder in the accent colour.
  const double s = w / 16.0;
  // From here on coordinates are in a 16 by 16 grid, whatever the picture's size.
  cairo_scale(cr, s, h / 16.0);
  RoundedRect(cr, 1, 2.5, 6, 3, 1);
  SetColor(cr, kGoldDark);
  cairo_fill(cr);
  // The body starts at y 4 and covers the lower part of the tab, which ends at 5.5.
  RoundedRect(cr, 1, 4, 14, 10, 1.5);
  VerticalGradient(cr, 4, 14, {{0, kGoldLight}, {1, kGold}});
  cairo_fill(cr);
}

void DrawProgressTrack(cairo_t* cr, int w, int h) {
  // A radius of half the height makes the ends semicircles, the same shape as in DrawProgressFill.
  RoundedRect(cr, 0, 0, w, h, h / 2.0);
  SetColor(cr, Hex(0x000000, 0.55));
  cairo_fill_preserve(cr);
  SetColor(cr, Hex(0xFFFFFF, 0.10));
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
}

void DrawProgressFill(cairo_t* cr, int w, int h) {
  RoundedRect(cr, 0, 0, w, h, h / 2.0);
  VerticalGradient(cr, 0, h, {{0, Hex(0xFFD98A)}, {0.5, Hex(0xE8A23A)}, {1, Hex(0xB8741A)}});
  cairo_fill(cr);
}

void DrawMask(cairo_t* cr, int w, int h) {
  // The outer radius, 79 at 128 by 72, lies beyond the corners at about 73, so the shade is still
  // deepening there and ends near alpha 0.80.
  cairo_pattern_t* shade = cairo_pattern_create_radial(w / 2.0, h / 2.0, h * 0.1, w / 2.0, h / 2.0, w * 0.62);
  cairo_pattern_add_color_stop_rgba(shade, 0, 0.02, 0.03, 0.05, 0.55);
  cairo_pattern_add_color_stop_rgba(shade, 1, 0.02, 0.03, 0.05, 0.82);
  cairo_set_source(cr, shade);
  cairo_paint(cr);
  cairo_pattern_destroy(shade);
}

std::vector<Picture> MainWindowPictures() {
  // look and radius are captured by value because the painter runs after this function has
  // returned.
  auto button = [](const char* file, int w, int h, ButtonLook look, double radius) {
    return Picture{file, w, h, false,
                   [look, radius](cairo_t* cr, int pw, int ph) { DrawButton(cr, pw, ph, look, radius); }};
  };
  auto caption = [](const char* file, Glyph glyph) {
    return Picture{file, 108, 32, false, [glyph](cairo_t* cr, int w, int h) { DrawCaptionButton(cr, w, h, glyph); }};
  };
  return {
      {"launcher_bg.png", 1280, 720, true, DrawBackground},
      {"logo.png", 180, 40, false, DrawLogo},
      {"icon_130.png", 64, 64, false, DrawIcon},
      button("btn_action_normal.png", 252, 72, kActionNormal, 6),
      button("btn_action_hot.png", 252, 72, kActionHot, 6),
      button("btn_action_pushed.png", 252, 72, kActionPushed, 6),
      button("btn_action_disabled.png", 252, 72, kActionDisabled, 6),
      button("btn_primary_normal.png", 48, 40, kActionNormal, 5),
      button("btn_primary_hot.png", 48, 40, kActionHot, 5),
      button("btn_primary_pushed.png", 48, 40, kActionPushed, 5),
      button("btn_secondary_normal.png", 48, 40, kSecondaryNormal, 5),
      button("btn_secondary_hot.png", 48, 40, kSecondaryHot, 5),
      button("btn_secondary_pushed.png", 48, 40, kSecondaryPushed, 5),
      caption("sys_setting.png", Glyph::Settings),
      caption("sys_min.png", Glyph::Minimise),
      caption("sys_close.png", Glyph::Close),
      caption("glyph_up.png", Glyph::Up),
      {"glyph_folder.png", 16, 16, false, DrawFolderGlyph},
      {"progress_track.png", 32, 8, false, DrawProgressTrack},
      {"progress_fill.png", 32, 8, false, DrawProgressFill},
      {"mask.png", 128, 72, false, DrawMask},
      {"bar_top.png", 8, 40, false,
       [](cairo_t* cr, int, int h) {
         // Nothing varies across the bar, so a few columns are enough.
         VerticalGradient(cr, 0, h, {{0, Hex(0x05070D, 0.88)}, {1, Hex(0x05070D, 0.45)}});
         cairo_paint(cr);
       }},
      {"bar_bottom.png", 8, 120, false,
       [](cairo_t* cr, int, int h) {
         VerticalGradient(cr, 0, h, {{0, Hex(0x0A0C12, 0.55)}, {0.25, Hex(0x0A0C12, 0.86)}, {1, Hex(0x0A0C12, 0.95)}});
         cairo_paint(cr);
         SetColor(cr, Hex(0xE3A23C, 0.35));
         // The gold hairline's width of 8 repeats the picture's width in the entry above and must
         // change with it.
         cairo_rectangle(cr, 0, 0, 8, 1);
         cairo_fill(cr);
       }},
  };
}

}  // namespace
}  // namespace skinart

// Registration runs during static initialisation, and the table is built on first use, so the
// order of the source files does not matter.
SKINART_GROUP("mainwindow", skinart::MainWindowPictures);
