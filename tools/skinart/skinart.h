// Skin pictures drawn with cairo and pango. Each group of pictures lives in a
// source file of its own and adds itself to the table with SKINART_GROUP, so a
// new window's pictures are a new file and nothing else.
#pragma once

#include <cairo.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace skinart {

struct Picture {
  std::string file;  // relative to skin/img/
  int width = 0;
  int height = 0;
  bool opaque = false;  // RGB instead of RGBA
  std::function<void(cairo_t*, int width, int height)> draw;
};

using GroupFn = std::vector<Picture> (*)();

// Adds a group by name; a second group of the same name is refused.
bool RegisterGroup(const char* name, GroupFn pictures);
const std::map<std::string, GroupFn>& Groups();

// Draws one picture into a new surface (caller destroys it).
cairo_surface_t* Render(const Picture& picture);

// Shared drawing helpers.
struct Rgba {
  double r, g, b, a = 1.0;
};
Rgba Hex(unsigned rgb, double alpha = 1.0);
void SetColor(cairo_t* cr, const Rgba& c);
void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double radius);
void VerticalGradient(cairo_t* cr, double y0, double y1, const std::vector<std::pair<double, Rgba>>& stops);

// Text through pango; family like "DejaVu Serif", size in pixels.
struct TextStyle {
  std::string family = "DejaVu Sans";
  double size = 14;
  bool bold = false;
  double letterSpacing = 0;  // pixels
};
// Size of the ink of `text`.
void TextExtent(cairo_t* cr, const std::string& text, const TextStyle& style, double* width, double* height);
// Adds the text's outline to the path, its ink box's top left at (x, y).
void TextPath(cairo_t* cr, const std::string& text, const TextStyle& style, double x, double y);

// Deterministic pseudo-random numbers for stars, ridges and noise.
class Random {
 public:
  explicit Random(uint32_t seed) : m_state(seed ? seed : 1) {}
  uint32_t Next() {
    m_state ^= m_state << 13;
    m_state ^= m_state >> 17;
    m_state ^= m_state << 5;
    return m_state;
  }
  double Uniform() { return (Next() & 0xFFFFFF) / double(0x1000000); }

 private:
  uint32_t m_state;
};

}  // namespace skinart

#define SKINART_CONCAT2(a, b) a##b
#define SKINART_CONCAT(a, b) SKINART_CONCAT2(a, b)
#define SKINART_GROUP(name, fn) \
  static const bool SKINART_CONCAT(kSkinartGroup, __LINE__) = ::skinart::RegisterGroup(name, fn)
