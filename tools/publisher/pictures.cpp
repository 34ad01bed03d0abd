// The home page's pictures drawn into PNG files (see pictures.h).
#include "tools/publisher/pictures.h"

#include <cairo.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>

#include "platform/files.h"
#include "tools/publisher/jpeg_writer.h"

namespace publisher {

namespace {

// Colour channels from 0 to 1, as cairo takes them.
struct Rgb {
  double r, g, b;
};

// Picked by variant, starting over after the sixth. Icons add 0.3 to each channel, so values here
// should stay at or below 0.7.
const Rgb kPalette[] = {{0.55, 0.16, 0.13}, {0.13, 0.35, 0.55}, {0.20, 0.45, 0.22},
                        {0.50, 0.36, 0.10}, {0.38, 0.20, 0.50}, {0.15, 0.42, 0.42}};

// cairo hands over the PNG in several pieces, so each is added to the string that closure points
// to.
cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Text in white, its size lowered until it fits maxWidth.
void Caption(cairo_t* cr, const std::string& text, double x, double y, double size, double maxWidth = 1e9) {
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_text_extents_t extents;
  // Lowers the size by 1 until the text fits, but stops at 8 even if it is still too wide. With
  // the default maxWidth the first size normally stands.
  for (;; size -= 1) {
    cairo_set_font_size(cr, size);
    cairo_text_extents(cr, text.c_str(), &extents);
    if (extents.x_advance <= maxWidth || size <= 8) break;
  }
  // y is the baseline of the text, not its top edge.
  cairo_move_to(cr, x, y);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_show_text(cr, text.c_str());
}

// Runs from the top left corner to the bottom right, where the colour is down to 30 percent.
void Gradient(cairo_t* cr, int w, int h, const Rgb& c) {
  cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, w, h);
  cairo_pattern_add_color_stop_rgb(p, 0, c.r, c.g, c.b);
  cairo_pattern_add_color_stop_rgb(p, 1, c.r * 0.3, c.g * 0.3, c.b * 0.3);
  cairo_set_source(cr, p);
  cairo_paint(cr);
  // The context holds its own reference to the pattern, so this gives up only the one made here.
  cairo_pattern_destroy(p);
}

// The picture's own size.
void BaseSize(PictureKind kind, int& w, int& h) {
  // The size for a kind that no case below names, so w and h are set in any event.
  w = h = 42;
  switch (kind) {
    case PictureKind::Background:
      w = 1280;
      h = 720;
      break;
    case PictureKind::Banner:
      w = 336;
      h = 189;
      break;
    case PictureKind::Icon:
    case PictureKind::IconHover:
      w = 42;
      h = 42;
      break;
    case PictureKind::Qr:
      w = 128;
      h = 128;
      break;
    case PictureKind::Pay:
      w = 120;
      h = 48;
      break;
  }
}

// Baseline JPEG of an RGB24 surface, quality 90.
std::string Jpeg(cairo_surface_t* surface) {
  // Reads the surface's memory directly, so drawing has to be flushed first, as DrawPictureAt
  // does.
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  JpegSpec spec;
  spec.width = cairo_image_surface_get_width(surface);
  spec.height = cairo_image_surface_get_height(surface);
  spec.quality = 90;
  return WriteJpeg(spec, [&](int y, unsigned char* row) {
    // Rows lie stride bytes apart, which may be more than width * 4. Each pixel is a 32-bit number
    // in the machine's byte order, so shifting works on any machine: 0x00102030 gives red 16,
    // green 32 and blue 48.
    const auto* pixels = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < spec.width; ++x) {
      row[x * 3] = (pixels[x] >> 16) & 255;
      row[x * 3 + 1] = (pixels[x] >> 8) & 255;
      row[x * 3 + 2] = pixels[x] & 255;
    }
  });
}

}  // namespace

// Passes the kind's own size, so the scale in DrawPictureAt is 1 in both directions.
bool DrawPicture(PictureKind kind, int variant, const std::string& caption, const std::string& path) {
  int w = 0, h = 0;
  BaseSize(kind, w, h);
  return DrawPictureAt(kind, variant, caption, path, w, h);
}

// All drawing uses the coordinates of the kind's own size and is scaled to width and height, so
// the numbers below hold for any output size. Returns false if drawing, encoding or writing the
// file fails.
bool DrawPictureAt(PictureKind kind, int variant, const std::string& caption, const std::string& path, int width,
                   int height, bool jpeg) {
  int w = 0, h = 0;
  BaseSize(kind, w, h);
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height), cairo_surface_destroy);
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> context(cairo_create(surface.get()), cairo_destroy);
  cairo_t* cr = context.get();
  // cairo_create on a failed surface returns a context that carries the error, so this one test
  // covers both, including a size cairo refuses.
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) return false;
  // A banner drawn at 672 by 378 is scaled by 2 both ways; a different width to height ratio
  // stretches the picture.
  cairo_scale(cr, double(width) / w, double(height) / h);
  // The cast keeps the index in range even for a negative variant; variant 7 gives entry 1.
  const Rgb& c = kPalette[static_cast<unsigned>(variant) % (sizeof(kPalette) / sizeof(kPalette[0]))];
  switch (kind) {
    case PictureKind::Background: {
      Gradient(cr, w, h, {0.10, 0.12, 0.20});
      // A range of hills and a pale moon: enough to tell it from the skin's own.
      cairo_set_source_rgb(cr, 0.85, 0.82, 0.70);
      cairo_arc(cr, 1040, 150, 70, 0, 6.2832);
      cairo_fill(cr);
      cairo_set_source_rgb(cr, 0.16, 0.22, 0.26);
      cairo_move_to(cr, 0, 720);
      // The ridge switches between 430 and 520 every 160 units, starting and ending at 430; the
      // corners at y = 720 close the shape along the bottom edge.
      for (int x = 0; x <= 1280; x += 160) cairo_line_to(cr, x, 430 + ((x / 160) % 2) * 90);
      cairo_line_to(cr, 1280, 720);
      cairo_close_path(cr);
      cairo_fill(cr);
      Caption(cr, caption, 440, 90, 40);
      break;
    }
    case PictureKind::Banner:
      Gradient(cr, w, h, c);
      cairo_set_source_rgba(cr, 1, 1, 1, 0.25);
      cairo_rectangle(cr, 16, 16, w - 32, h - 32);
      cairo_set_line_width(cr, 4);
      cairo_stroke(cr);
      // The width limit of w - 60 leaves 30 units on either side, so a long caption shrinks below
      // size 26 instead of crossing the frame.
      Caption(cr, caption, 30, 110, 26, w - 60);
      break;
    case PictureKind::Icon:
    case PictureKind::IconHover: {
      const bool hover = kind == PictureKind::IconHover;
      cairo_set_source_rgb(cr, hover ? 0.95 : 0.18, hover ? 0.75 : 0.18, hover ? 0.25 : 0.22);
      cairo_paint(cr);
      cairo_set_source_rgb(cr, c.r + 0.3, c.g + 0.3, c.b + 0.3);
      cairo_arc(cr, 21, 21, 13, 0, 6.2832);
      cairo_fill(cr);
      // Takes the first byte only, so the caption should begin with an ASCII character; an empty
      // caption draws nothing.
      Caption(cr, caption.substr(0, 1), 15, 28, 18);
      break;
    }
    case PictureKind::Qr: {
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_paint(cr);
      cairo_set_source_rgb(cr, 0, 0, 0);
      // The xorshift steps below would stay at 0 forever if started at 0, hence variant + 1. The
      // seed depends on the variant alone, so a variant gives the same pattern on each run.
      uint32_t x = 0x9E3779B9u * static_cast<uint32_t>(variant + 1);
      for (int row = 0; row < 16; ++row) {
        for (int col = 0; col < 16; ++col) {
          x ^= x << 13;
          x ^= x >> 17;
          x ^= x << 5;
          // Fills 4 by 4 cells in three corners, like the markers of a QR code; elsewhere the low
          // bit of x decides. The 16 cells of 8 units cover the 128 units exactly, and the pattern
          // encodes no data.
          const bool corner = (row < 4 && col < 4) || (row < 4 && col > 11) || (row > 11 && col < 4);
          if (corner || (x & 1)) cairo_rectangle(cr, col * 8, row * 8, 8, 8);
        }
      }
      cairo_fill(cr);
      break;
    }
    case PictureKind::Pay:
      Gradient(cr, w, h, {0.80, 0.55, 0.10});
      Caption(cr, caption, 14, 31, 18, w - 20);
      break;
  }
  // Finishes pending drawing before the pixels are read, which Jpeg does without going through
  // cairo.
  cairo_surface_flush(surface.get());
  std::string png;
  if (jpeg) {
    png = Jpeg(surface.get());
  } else if (cairo_surface_write_to_png_stream(surface.get(), AppendBytes, &png) != CAIRO_STATUS_SUCCESS) {
    return false;
  }
  if (!platform::AtomicReplace(path, png)) return false;
  // Sets the mode outright, so the picture is readable by other users whatever mode the
  // replacement file was given.
  return chmod(path.c_str(), 0644) == 0;
}

}  // namespace publisher
