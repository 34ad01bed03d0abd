// Pictures the home page names (banners, icons, pay-centre and background
// pictures): the kit's checked decoder, then a scaled paint of the result.
#include <cairo.h>

#include <string>

#include "tests/fuzz/fuzz_targets.h"
#include "uikit/picturedecode.h"

namespace fuzz {

int DownloadedPicture(const uint8_t* data, size_t size) {
  std::string why;
  cairo_surface_t* picture = DuiLib::DecodeOutsidePicture(std::string(reinterpret_cast<const char*>(data), size), why);
  if (picture == nullptr) return 0;
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 32, 20);
  cairo_t* cr = cairo_create(target);
  cairo_scale(cr, 32.0 / cairo_image_surface_get_width(picture), 20.0 / cairo_image_surface_get_height(picture));
  cairo_set_source_surface(cr, picture, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(target);
  cairo_surface_destroy(picture);
  return 0;
}

}  // namespace fuzz
