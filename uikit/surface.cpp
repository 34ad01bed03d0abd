// Checked cairo surfaces.
#include "uikit/surface.h"

namespace DuiLib {

// Turns cairo's error surfaces into null, so callers need one test; it takes over the surface
// passed in, and CreateImageSurface sends new ones through it.
cairo_surface_t* CheckedSurface(cairo_surface_t* surface) {
  if (surface == nullptr) return nullptr;
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) return surface;
  cairo_surface_destroy(surface);
  return nullptr;
}

cairo_surface_t* CreateImageSurface(cairo_format_t format, int width, int height) {
  return CheckedSurface(cairo_image_surface_create(format, width, height));
}

}  // namespace DuiLib
