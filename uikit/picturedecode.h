// Picture decoding into cairo surfaces. Pictures from outside the skin (the
// banners, icons, pay-centre and background pictures a server names) are
// untrusted: their type and declared size are checked before any pixel is
// decoded, and libpng or libjpeg-turbo decode them. The skin's own pictures
// stay on stb_image.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>

namespace DuiLib {

// Caps on a picture from outside that no real banner or background reaches:
// a side, the pixel count (8192 x 4096, 128 MiB decoded), the file, and the
// scans of a progressive JPEG (each scan is another pass over the picture).
constexpr int kMaxPictureSide = 8192;
constexpr int64_t kMaxPicturePixels = int64_t{8192} * 4096;
constexpr int64_t kMaxPictureFileBytes = int64_t{64} * 1024 * 1024;
constexpr int kMaxJpegScans = 100;
// A JPEG of several scans (progressive) is held whole as coefficients, and
// each scan is a pass over its components: at most 12 Mi samples held (a
// 3840 x 2160 picture in 4:2:0, 2560 x 1440 in 4:4:4, 3464 x 3464 grey) and
// 16 times that in all its scans, which keeps its decode well under a second.
constexpr int64_t kMaxJpegBufferedSamples = int64_t{12} * 1024 * 1024;
constexpr int64_t kMaxJpegScanSamples = 16 * kMaxJpegBufferedSamples;

// A PNG or JPEG from outside as premultiplied ARGB32; null with the reason in
// `why` when it is neither, declares more than the caps, is damaged (a PNG
// chunk past the end, any JPEG warning of bad or missing data), passes the
// multi-scan budget, or cairo refuses the surface. CMYK and YCCK JPEGs are
// turned into RGB. Any thread; no shared state.
cairo_surface_t* DecodeOutsidePicture(const std::string& bytes, std::string& why);

// A picture of the skin (PNG or JPEG) as premultiplied ARGB32; null when it
// does not decode or cairo refuses the surface.
cairo_surface_t* DecodeSkinPicture(const std::string& bytes);

}  // namespace DuiLib
