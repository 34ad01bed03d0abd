// Fitting pictures from outside to their place: the size check from the
// header, the decode (shrunk in the JPEG decoder where it can), one scaling.
#include "uikit/picturefit.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>

#include "uikit/picturedecode.h"
#include "uikit/surface.h"

namespace DuiLib {
namespace {

uint32_t BigEndian32(const std::string& bytes, size_t at) {
  return (uint32_t{static_cast<unsigned char>(bytes[at])} << 24) |
         (uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 16) |
         (uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 8) | static_cast<unsigned char>(bytes[at + 3]);
}

uint32_t BigEndian16(const std::string& bytes, size_t at) {
  return (uint32_t{static_cast<unsigned char>(bytes[at])} << 8) | static_cast<unsigned char>(bytes[at + 1]);
}

bool JpegFrameSize(const std::string& bytes, int64_t& width, int64_t& height) {
  size_t at = 2;
  // Each step moves past one marker segment, so the walk ends within the file.
  while (at + 4 <= bytes.size()) {
    if (static_cast<unsigned char>(bytes[at]) != 0xFF) return false;
    const unsigned marker = static_cast<unsigned char>(bytes[at + 1]);
    if (marker == 0xFF) {
      ++at;  // fill byte
      continue;
    }
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return false;  // no frame before the picture data
    const size_t length = BigEndian16(bytes, at + 2);
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (length < 7 || at + 9 > bytes.size()) return false;
      height = BigEndian16(bytes, at + 5);
      width = BigEndian16(bytes, at + 7);
      return true;
    }
    if (length < 2) return false;
    at += 2 + length;
  }
  return false;
}

// The largest of 8, 4, 2 that leaves both sides at least the fit's; else 1.
int JpegShrink(int64_t width, int64_t height, const PictureFit& fit) {
  for (int shrink : {8, 4, 2}) {
    if ((width + shrink - 1) / shrink >= fit.width && (height + shrink - 1) / shrink >= fit.height) return shrink;
  }
  return 1;
}

bool WithinBound(int64_t width, int64_t height, const PictureFit& fit, std::string& why) {
  if (width <= int64_t{fit.width} * fit.over && height <= int64_t{fit.height} * fit.over) return true;
  why = "declares " + std::to_string(width) + " x " + std::to_string(height) + " pixels, more than " +
        std::to_string(fit.over) + " times the " + std::to_string(fit.width) + " x " + std::to_string(fit.height) +
        " it is drawn at";
  return false;
}

// The picture shrunk to at most the fit's size on each side.
cairo_surface_t* Shrink(cairo_surface_t* picture, const PictureFit& fit) {
  const int width = cairo_image_surface_get_width(picture), height = cairo_image_surface_get_height(picture);
  const int toWidth = std::min(width, fit.width), toHeight = std::min(height, fit.height);
  if (toWidth == width && toHeight == height) return picture;
  cairo_surface_t* fitted = CreateImageSurface(CAIRO_FORMAT_ARGB32, toWidth, toHeight);
  if (fitted == nullptr) {
    cairo_surface_destroy(picture);
    return nullptr;
  }
  cairo_t* cr = cairo_create(fitted);
  cairo_scale(cr, double(toWidth) / width, double(toHeight) / height);
  cairo_set_source_surface(cr, picture, 0, 0);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(picture);
  cairo_surface_flush(fitted);
  return fitted;
}

}  // namespace

std::wstring FitText(const PictureFit& fit) {
  return std::to_wstring(fit.width) + L"," + std::to_wstring(fit.height) + L"," + std::to_wstring(fit.over);
}

PictureFit ParseFit(const std::wstring& text) {
  PictureFit fit;
  int width = 0, height = 0, over = 0;
  wchar_t tail = 0;
  if (swscanf(text.c_str(), L"%d,%d,%d%lc", &width, &height, &over, &tail) != 3) return fit;
  // Past a screen's size it is no place on the page.
  if (width <= 0 || height <= 0 || over <= 0 || width > 16384 || height > 16384 || over > 64) return fit;
  return {width, height, over};
}

bool DeclaredPictureSize(const std::string& bytes, int64_t& width, int64_t& height) {
  if (bytes.size() >= 24 && bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 && bytes.compare(12, 4, "IHDR") == 0) {
    width = BigEndian32(bytes, 16);
    height = BigEndian32(bytes, 20);
    return true;
  }
  if (bytes.size() >= 4 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xD8) {
    return JpegFrameSize(bytes, width, height);
  }
  return false;
}

cairo_surface_t* DecodeFittedPicture(const std::string& bytes, const PictureFit& fit, std::string& why) {
  if (!fit.IsSet()) return DecodeOutsidePicture(bytes, why);
  int64_t width = 0, height = 0;
  int shrink = 1;
  if (DeclaredPictureSize(bytes, width, height)) {
    if (!WithinBound(width, height, fit, why)) return nullptr;
    if (static_cast<unsigned char>(bytes[0]) == 0xFF) shrink = JpegShrink(width, height, fit);
  }
  cairo_surface_t* picture = DecodeOutsidePicture(bytes, why, shrink);
  if (picture == nullptr) return nullptr;
  // The decoder's own reading of the size counts (a header this walk missed);
  // a shrunk side stands for the smallest side that shrinks to it.
  const int64_t decodedWidth = (int64_t{cairo_image_surface_get_width(picture)} - 1) * shrink + 1;
  const int64_t decodedHeight = (int64_t{cairo_image_surface_get_height(picture)} - 1) * shrink + 1;
  if (!WithinBound(decodedWidth, decodedHeight, fit, why)) {
    cairo_surface_destroy(picture);
    return nullptr;
  }
  picture = Shrink(picture, fit);
  if (picture == nullptr) why = "no surface for the fitted picture";
  return picture;
}

}  // namespace DuiLib
