// A small libjpeg writer into memory, for the publisher's pictures and for
// tests that need JPEGs of a given make.
#pragma once

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace publisher {

struct JpegSpec {
  int width = 0;
  int height = 0;
  int components = 3;
  J_COLOR_SPACE input = JCS_RGB;
  // The colour space the file stores; JCS_UNKNOWN keeps libjpeg's choice for the input.
  J_COLOR_SPACE stored = JCS_UNKNOWN;
  int quality = 0;  // 0: libjpeg's default
  std::optional<bool> adobeMarker;
  std::vector<jpeg_scan_info> scans;  // empty: a baseline JPEG
};

// Fills `row` (width * components samples) with row `y`.
using JpegRow = std::function<void(int y, unsigned char* row)>;

std::string WriteJpeg(const JpegSpec& spec, const JpegRow& row);

}  // namespace publisher
