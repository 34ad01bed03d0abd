// The X11 backend's window outline (the shape extension): the painted pixels
// of a window drawn with alpha, cut to its rounded corners.
#include <X11/extensions/shape.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "uikit/x11backend.h"

namespace DuiLib {

// A zero or negative cx or cy takes the rounding off again, because RoundRectangles then returns
// no rows. An unknown handle is ignored.
void X11Backend::SetRoundCorner(HWND hwnd, SIZE corner) {
  auto it = m_windows.find(hwnd);
  if (it == m_windows.end()) return;
  it->second.roundCorner = corner;
  ApplyShape(it->second);
  XFlush(m_display);
}

// Rebuilds the bounding shape from two sources: the outline stored by ShapeToAlpha and the rows
// from RoundRectangles. With both, the first is set and the second cuts it down; with neither, a
// None mask restores the plain rectangle. YXBanded promises the server rows sorted by y, then x,
// so both builders must keep that order.
void X11Backend::ApplyShape(const XWin& win) {
  int shapeEvent = 0, shapeError = 0;
  if (!XShapeQueryExtension(m_display, &shapeEvent, &shapeError)) return;
  const std::vector<XRectangle> round = RoundRectangles(win);
  // A flag rather than a test for an empty list: a fully transparent picture has no rectangles,
  // and setting that empty list hides the window instead of restoring its rectangle.
  if (win.alphaShaped) {
    XShapeCombineRectangles(m_display, win.window, ShapeBounding, 0, 0, const_cast<XRectangle*>(win.alphaShape.data()),
                            static_cast<int>(win.alphaShape.size()), ShapeSet, YXBanded);
    if (!round.empty()) {
      XShapeCombineRectangles(m_display, win.window, ShapeBounding, 0, 0, const_cast<XRectangle*>(round.data()),
                              static_cast<int>(round.size()), ShapeIntersect, YXBanded);
    }
  } else if (!round.empty()) {
    XShapeCombineRectangles(m_display, win.window, ShapeBounding, 0, 0, const_cast<XRectangle*>(round.data()),
                            static_cast<int>(round.size()), ShapeSet, YXBanded);
  } else {
    XShapeCombineMask(m_display, win.window, ShapeBounding, 0, 0, None, ShapeSet);
  }
}

// Lists the rounded window from top to bottom: single rows, one middle block, then the same insets
// mirrored. For 100x40 with a corner of 10,10 the radii are 5, the insets 5, 2, 1, 0, 0, the block
// covers y 5 to 34, and the last row is inset by 5 again.
std::vector<XRectangle> X11Backend::RoundRectangles(const XWin& win) {
  std::vector<XRectangle> rows;
  const SIZE corner = win.roundCorner;
  if (corner.cx <= 0 || corner.cy <= 0) return rows;
  const int width = std::max(1, win.width), height = std::max(1, win.height);
  // The corner is a full ellipse size, so it is halved; clamping it first keeps opposite corners
  // from overlapping.
  const double rx = std::min(corner.cx, width) / 2.0, ry = std::min(corner.cy, height) / 2.0;
  const int band = static_cast<int>(std::ceil(ry));
  auto add = [&](int y, int inset, int count) {
    if (count <= 0 || width - 2 * inset <= 0) return;
    rows.push_back({static_cast<short>(inset), static_cast<short>(y), static_cast<unsigned short>(width - 2 * inset),
                    static_cast<unsigned short>(count)});
  };
  std::vector<int> insets;
  for (int y = 0; y < band; ++y) {
    // Measured at the row's outer edge, so a rounding of 2,2 takes the corner pixel.
    const double dy = (ry - y) / ry;
    insets.push_back(static_cast<int>(std::lround(rx - rx * std::sqrt(std::max(0.0, 1.0 - dy * dy)))));
  }
  for (int y = 0; y < band && y < height; ++y) add(y, insets[y], 1);
  // With height 5 and corner height 5, band is 3 and this count is -1, so add drops it. The test
  // in the loop below then keeps middle row 2 from being listed twice.
  add(band, 0, height - 2 * band);
  for (int y = band - 1; y >= 0; --y) {
    if (height - 1 - y >= band) add(height - 1 - y, insets[y], 1);
  }
  return rows;
}

// Turns the picture into rectangles covering each pixel whose alpha is not zero; a shape has no
// partial coverage, so faint pixels count fully.
void X11Backend::ShapeToAlpha(XWin& win) {
  int shapeEvent = 0, shapeError = 0;
  if (!XShapeQueryExtension(m_display, &shapeEvent, &shapeError)) return;
  cairo_surface_flush(win.image);
  const unsigned char* data = cairo_image_surface_get_data(win.image);
  if (data == nullptr) return;
  const int width = cairo_image_surface_get_width(win.image);
  const int height = cairo_image_surface_get_height(win.image);
  const int stride = cairo_image_surface_get_stride(win.image);
  std::vector<XRectangle> shape;
  size_t lastBand = 0;  // first rectangle of the previous row's band
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    std::vector<XRectangle> spans;
    for (int x = 0; x < width;) {
      if ((row[x] >> 24) == 0) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < width && (row[x] >> 24) != 0) ++x;
      spans.push_back({static_cast<short>(start), static_cast<short>(y), static_cast<unsigned short>(x - start), 1});
    }
    const size_t bandSize = shape.size() - lastBand;
    // A row whose spans match the band directly above makes that band taller instead of adding
    // rectangles: ten equal rows from x 5 to 14 become one 10x10 rectangle. An empty row between
    // them breaks the match through the y test.
    bool same = y > 0 && bandSize == spans.size();
    for (size_t i = 0; same && i < spans.size(); ++i) {
      const XRectangle& above = shape[lastBand + i];
      same = above.x == spans[i].x && above.width == spans[i].width && above.y + above.height == y;
    }
    if (same && !spans.empty()) {
      for (size_t i = 0; i < spans.size(); ++i) ++shape[lastBand + i].height;
    } else if (!spans.empty()) {
      lastBand = shape.size();
      shape.insert(shape.end(), spans.begin(), spans.end());
    }
  }
  const bool unchanged = shape.size() == win.alphaShape.size() &&
                         std::memcmp(shape.data(), win.alphaShape.data(), shape.size() * sizeof(XRectangle)) == 0;
  // An empty stored outline never counts as unchanged, so a first picture that is fully
  // transparent still sets alphaShaped and reaches the server.
  if (unchanged && !win.alphaShape.empty()) return;
  win.alphaShape = std::move(shape);
  win.alphaShaped = true;
  ApplyShape(win);
}

}  // namespace DuiLib
