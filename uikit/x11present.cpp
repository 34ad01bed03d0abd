// The X11 backend's presenting: the painted image copied onto its X window,
// only the pixels that changed, straight when the screen's format matches it
// and through cairo-xlib otherwise.
#include <cairo-xlib.h>

#include <algorithm>
#include <cstring>

#include "uikit/surface.h"
#include "uikit/x11backend.h"

namespace DuiLib {

void X11Backend::Present(HWND hwnd, cairo_surface_t* surface) {
  auto it = m_windows.find(hwnd);
  if (it == m_windows.end()) return;
  XWin& win = it->second;
  // Only the pixels that differ from the last frame go to the server: an
  // animation frame changes a small part of the window.
  RECT changed{0, 0, cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface)};
  const bool partial = win.image != nullptr && ChangedArea(win.image, surface, changed);
  if (win.image) cairo_surface_destroy(win.image);
  win.image = cairo_surface_reference(surface);
  if (cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32) ShapeToAlpha(win);
  if (partial && changed.right <= changed.left) return;
  Draw(win, partial ? &changed : nullptr);
}

bool X11Backend::ChangedArea(cairo_surface_t* before, cairo_surface_t* after, RECT& box) {
  const int width = cairo_image_surface_get_width(after), height = cairo_image_surface_get_height(after);
  const int stride = cairo_image_surface_get_stride(after);
  if (cairo_image_surface_get_width(before) != width || cairo_image_surface_get_height(before) != height ||
      cairo_image_surface_get_stride(before) != stride ||
      cairo_image_surface_get_format(before) != CAIRO_FORMAT_RGB24 ||
      cairo_image_surface_get_format(after) != CAIRO_FORMAT_RGB24) {
    return false;
  }
  cairo_surface_flush(before);
  cairo_surface_flush(after);
  const unsigned char* a = cairo_image_surface_get_data(before);
  const unsigned char* b = cairo_image_surface_get_data(after);
  if (a == nullptr || b == nullptr) return false;
  box = {width, height, 0, 0};
  for (int y = 0; y < height; ++y) {
    const auto* ra = reinterpret_cast<const uint32_t*>(a + static_cast<size_t>(y) * stride);
    const auto* rb = reinterpret_cast<const uint32_t*>(b + static_cast<size_t>(y) * stride);
    if (std::memcmp(ra, rb, static_cast<size_t>(width) * 4) == 0) continue;
    // RGB24 leaves the top byte undefined: compare the colour bytes only.
    int left = 0, right = width;
    while (left < right && ((ra[left] ^ rb[left]) & 0xFFFFFF) == 0) ++left;
    if (left == right) continue;
    while (((ra[right - 1] ^ rb[right - 1]) & 0xFFFFFF) == 0) --right;
    box.left = std::min(box.left, left);
    box.right = std::max(box.right, right);
    box.top = std::min(box.top, y);
    box.bottom = y + 1;
  }
  if (box.right <= box.left) box = {0, 0, 0, 0};
  return true;
}

void X11Backend::Draw(XWin& win, const RECT* area) {
  if (win.image == nullptr) return;
  const int width = cairo_image_surface_get_width(win.image);
  const int height = cairo_image_surface_get_height(win.image);
  RECT box = area != nullptr ? *area : RECT{0, 0, width, height};
  box.left = std::max(box.left, 0);
  box.top = std::max(box.top, 0);
  box.right = std::min(box.right, std::min(width, std::max(1, win.width)));
  box.bottom = std::min(box.bottom, std::min(height, std::max(1, win.height)));
  if (box.right <= box.left || box.bottom <= box.top) return;
  if (!PutImage(win, box)) {
    // Another visual: cairo converts the whole image.
    cairo_surface_t* target = CheckedSurface(cairo_xlib_surface_create(
        m_display, win.window, DefaultVisual(m_display, m_screen), std::max(1, win.width), std::max(1, win.height)));
    if (target == nullptr) return;
    cairo_t* cr = cairo_create(target);
    cairo_set_source_surface(cr, win.image, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(target);
    cairo_surface_destroy(target);
  }
  XFlush(m_display);
}

bool X11Backend::PutImage(XWin& win, const RECT& box) {
  Visual* visual = DefaultVisual(m_display, m_screen);
  // An ARGB32 image's colour bytes are those of its painted pixels (the
  // transparent ones lie outside the window's shape).
  const cairo_format_t format = cairo_image_surface_get_format(win.image);
  if ((format != CAIRO_FORMAT_RGB24 && format != CAIRO_FORMAT_ARGB32) || DefaultDepth(m_display, m_screen) != 24 ||
      visual->red_mask != 0xFF0000 || visual->green_mask != 0xFF00 || visual->blue_mask != 0xFF) {
    return false;
  }
  cairo_surface_flush(win.image);
  unsigned char* data = cairo_image_surface_get_data(win.image);
  if (data == nullptr) return false;
  XImage* image = XCreateImage(m_display, visual, 24, ZPixmap, 0, reinterpret_cast<char*>(data),
                               static_cast<unsigned>(cairo_image_surface_get_width(win.image)),
                               static_cast<unsigned>(cairo_image_surface_get_height(win.image)), 32,
                               cairo_image_surface_get_stride(win.image));
  if (image == nullptr) return false;
  // Cairo keeps each pixel as a native 32-bit word; Xlib swaps if the server differs.
  const uint32_t probe = 1;
  image->byte_order = *reinterpret_cast<const unsigned char*>(&probe) == 1 ? LSBFirst : MSBFirst;
  XPutImage(m_display, win.window, DefaultGC(m_display, m_screen), image, box.left, box.top, box.left, box.top,
            static_cast<unsigned>(box.right - box.left), static_cast<unsigned>(box.bottom - box.top));
  image->data = nullptr;  // cairo's buffer
  XDestroyImage(image);
  return true;
}

}  // namespace DuiLib
