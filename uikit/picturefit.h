// Pictures from outside held at the size their place draws them: scaled once
// where they are decoded (a worker, ahead of the first paint), so a paint
// copies them 1:1 rather than shrinking a full-size picture each time.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>

namespace DuiLib {

// The largest size a picture's place draws it at, and how many times that a
// side may be before the picture is refused (it would cost far more to decode
// than its place can show). Unset (zero) keeps a picture at its own size.
struct PictureFit {
  int width = 0;
  int height = 0;
  int over = 0;
  bool IsSet() const { return width > 0 && height > 0 && over > 0; }
  bool operator==(const PictureFit& other) const {
    return width == other.width && height == other.height && over == other.over;
  }
};

// "w,h,over" as a picture attribute's fit='...' carries it, and back (an
// unreadable text gives an unset fit).
std::wstring FitText(const PictureFit& fit);
PictureFit ParseFit(const std::wstring& text);

// The size a PNG's IHDR or a JPEG's frame header declares; false when the
// header is not found.
bool DeclaredPictureSize(const std::string& bytes, int64_t& width, int64_t& height);

// A picture from outside decoded and shrunk to fit (each side to at most the
// fit's, never enlarged); a JPEG is decoded at 1/2, 1/4 or 1/8 when that is
// still at least the fit's size. Null with the reason in `why` when it does
// not decode (see DecodeOutsidePicture) or a side is more than `over` times
// the fit's. Any thread; no shared state.
cairo_surface_t* DecodeFittedPicture(const std::string& bytes, const PictureFit& fit, std::string& why);

}  // namespace DuiLib
