// Pictures from outside the skin: the type and size check before decoding,
// the decoded pixels, and the disk cache that decodes a bad file only once.
#include <gtest/gtest.h>

#include <cairo.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/peak_rss.h"
#include "tests/support/temp_home.h"
#include "tools/publisher/jpeg_writer.h"
#include "uikit/kitlog.h"
#include "uikit/paintmanager.h"
#include "uikit/picturedecode.h"

using namespace DuiLib;

namespace {

// A PNG of the given size and format, every pixel `pixel` (format's bytes).
std::string Png(int width, int height, png_uint_32 format, const std::vector<unsigned char>& pixel) {
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = format;
  std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * pixel.size());
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = pixel[i % pixel.size()];
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_get_memory_size(image, size, 0, pixels.data(), 0, nullptr));
  std::string bytes(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, nullptr));
  bytes.resize(size);
  return bytes;
}

// A grey JPEG; with `scans`, a progressive one of that many scans: the DC
// scan, then coefficient after coefficient in bit-by-bit refinements.
std::string Jpeg(int width, int height, int value, int scans = 0) {
  publisher::JpegSpec spec;
  spec.width = width;
  spec.height = height;
  spec.components = 1;
  spec.input = JCS_GRAYSCALE;
  if (scans > 0) {
    spec.scans.push_back({1, {0}, 0, 0, 0, 0});
    for (int k = 1, left = scans - 1; left > 0; ++k) {
      const int n = std::min(left, 6);
      spec.scans.push_back({1, {0}, k, k, 0, n - 1});
      for (int bit = n - 2; bit >= 0; --bit) spec.scans.push_back({1, {0}, k, k, bit + 1, bit});
      left -= n;
    }
  }
  return publisher::WriteJpeg(spec, [&](int, unsigned char* row) { memset(row, value, width); });
}

// A one-colour JPEG of four components: `stored` are the bytes the file
// holds, written as CMYK or converted to YCCK, with or without the Adobe
// marker (which says the stored values are inverted).
std::string FourComponentJpeg(J_COLOR_SPACE space, bool adobe, const std::vector<unsigned char>& stored) {
  publisher::JpegSpec spec;
  spec.width = 16;
  spec.height = 16;
  spec.components = 4;
  spec.input = JCS_CMYK;
  spec.stored = space;
  spec.quality = 95;
  spec.adobeMarker = adobe;
  return publisher::WriteJpeg(spec, [&](int, unsigned char* row) {
    for (int i = 0; i < 16 * 4; ++i) row[i] = stored[i % 4];
  });
}

// The JPEG's bytes up to and with the header of its first scan (no scan
// data), its frame declaring width x height.
std::string JpegHeaderOnly(const std::string& jpeg, int width, int height) {
  std::string bytes = jpeg;
  size_t at = 2;
  while (at + 4 <= bytes.size() && static_cast<unsigned char>(bytes[at]) == 0xFF) {
    const unsigned char marker = static_cast<unsigned char>(bytes[at + 1]);
    const size_t length = (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
    if (marker == 0xC0 || marker == 0xC2) {
      bytes[at + 5] = static_cast<char>(height >> 8);
      bytes[at + 6] = static_cast<char>(height & 255);
      bytes[at + 7] = static_cast<char>(width >> 8);
      bytes[at + 8] = static_cast<char>(width & 255);
    }
    at += 2 + length;
    if (marker == 0xDA) return bytes.substr(0, at);
  }
  ADD_FAILURE() << "no scan header";
  return bytes;
}

using testsupport::PeakRssKb;
using testsupport::ResetPeakRss;

uint32_t Pixel(cairo_surface_t* surface, int x, int y) {
  const unsigned char* data = cairo_image_surface_get_data(surface);
  return reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(surface))[x];
}

std::atomic<int> g_logLines{0};
void CountLine(const char*, int, const char*, const std::string&) { ++g_logLines; }

}  // namespace

TEST(OutsidePicture, TypeAndSizeAreCheckedBeforeDecoding) {
  constexpr int kScansAtBudget = static_cast<int>(kMaxJpegScanSamples / (2048 * 2048));
  static_assert(kScansAtBudget * int64_t{2048 * 2048} == kMaxJpegScanSamples && kScansAtBudget < kMaxJpegScans);
  const std::vector<unsigned char> grey = {7};
  const std::string cut = Png(16, 16, PNG_FORMAT_GRAY, grey);
  struct Case {
    const char* name;
    std::string bytes;
    const char* refusal;  // part of the reason; nullptr: decodes
  };
  const Case cases[] = {
      {"PNG at both caps", Png(8192, 4096, PNG_FORMAT_GRAY, grey), nullptr},
      {"PNG a pixel too wide", Png(8193, 1, PNG_FORMAT_GRAY, grey), "declares 8193 x 1"},
      {"PNG a row too many", Png(8192, 4097, PNG_FORMAT_GRAY, grey), "declares 8192 x 4097"},
      {"PNG cut short", cut.substr(0, cut.size() - 20), "PNG"},
      {"JPEG at the side cap", Jpeg(8, 8192, 9), nullptr},
      {"JPEG a pixel too tall", Jpeg(8, 8193, 9), "declares 8 x 8193"},
      {"JPEG of the most scans", Jpeg(16, 16, 9, kMaxJpegScans), nullptr},
      {"JPEG of a scan too many", Jpeg(16, 16, 9, kMaxJpegScans + 1), "scans"},
      // Scans over 2048 x 2048 samples up to the scan budget, and one more.
      {"JPEG of the most scan samples", Jpeg(2048, 2048, 9, kScansAtBudget), nullptr},
      {"JPEG of a scan past the scan samples", Jpeg(2048, 2048, 9, kScansAtBudget + 1), "samples in all"},
      {"GIF", "GIF89a\x01\x00\x01\x00", "neither PNG nor JPEG"},
      {"empty", "", "neither PNG nor JPEG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    cairo_surface_t* surface = DecodeOutsidePicture(c.bytes, why);
    if (c.refusal == nullptr) {
      ASSERT_NE(surface, nullptr) << why;
      EXPECT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
      cairo_surface_destroy(surface);
    } else {
      EXPECT_EQ(surface, nullptr);
      EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
    }
  }
}

TEST(OutsidePicture, PixelsArePremultipliedArgb) {
  std::string why;
  // Half-transparent red: cairo keeps colour times alpha.
  cairo_surface_t* png = DecodeOutsidePicture(Png(3, 2, PNG_FORMAT_RGBA, {255, 0, 0, 128}), why);
  ASSERT_NE(png, nullptr) << why;
  EXPECT_EQ(cairo_image_surface_get_width(png), 3);
  EXPECT_EQ(cairo_image_surface_get_height(png), 2);
  EXPECT_EQ(Pixel(png, 2, 1), 0x80800000u);
  cairo_surface_destroy(png);
  cairo_surface_t* jpeg = DecodeOutsidePicture(Jpeg(9, 5, 200), why);
  ASSERT_NE(jpeg, nullptr) << why;
  EXPECT_EQ(cairo_image_surface_get_width(jpeg), 9);
  const uint32_t p = Pixel(jpeg, 8, 4);
  EXPECT_EQ(p >> 24, 255u);
  EXPECT_NEAR(static_cast<int>(p & 255), 200, 2);
  EXPECT_EQ((p >> 16) & 255, p & 255);
  cairo_surface_destroy(jpeg);
}

// Files of a few bytes that declare large pictures, and a well-formed
// progressive JPEG at the caps, are refused before they cost memory: a
// chunk longer than the file, a JPEG whose data is missing, a progressive
// JPEG past the decode budget.
TEST(OutsidePicture, CostlyPicturesAreRefusedWithinBoundedMemory) {
  // Signature and IHDR of a 1 x 1 PNG, then a tEXt chunk declaring 2^31 - 1
  // bytes that the file does not hold: 41 bytes.
  std::string hugeText = Png(1, 1, PNG_FORMAT_GRAY, {0}).substr(0, 33);
  hugeText += std::string("\x7f\xff\xff\xfftEXt", 8);
  struct Case {
    const char* name;
    std::string bytes;
    const char* refusal;
  };
  const Case cases[] = {
      {"PNG text chunk longer than the file", hugeText, "PNG: chunk tEXt of 2147483647 bytes runs past the end"},
      {"JPEG at the caps without scan data", JpegHeaderOnly(Jpeg(8, 8, 9), 8192, 4096), "JPEG: Premature end"},
      {"progressive JPEG at the caps", Jpeg(8192, 4096, 9, 10), "JPEG: progressive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ResetPeakRss());
    const long before = PeakRssKb();
    std::string why;
    cairo_surface_t* surface = DecodeOutsidePicture(c.bytes, why);
    const long peakKb = PeakRssKb() - before;
    EXPECT_EQ(surface, nullptr);
    if (surface != nullptr) cairo_surface_destroy(surface);
    EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
    // A decoded picture at the caps is 128 MiB; a refusal costs a few rows
    // (and under ASan the shadow of a surface allocated but never filled).
    EXPECT_LT(peakKb, 32 * 1024) << why;
  }
  EXPECT_EQ(hugeText.size(), 41u);
}

// CMYK and YCCK JPEGs (print pictures, Adobe's inverted form among them)
// decode to the colours they hold.
TEST(OutsidePicture, CmykAndYcckJpegsShowTheirColours) {
  struct Case {
    const char* name;
    J_COLOR_SPACE space;
    bool adobe;
    std::vector<unsigned char> ink;  // C, M, Y, K: 255 is full ink
    uint32_t rgb;
  };
  const Case cases[] = {
      {"Adobe CMYK red", JCS_CMYK, true, {0, 255, 255, 0}, 0xFF0000},
      {"Adobe CMYK with black", JCS_CMYK, true, {0, 128, 255, 64}, 0xBF5F00},
      {"Adobe YCCK blue-green", JCS_YCCK, true, {200, 0, 100, 32}, 0x31DF88},
      {"plain CMYK red", JCS_CMYK, false, {0, 255, 255, 0}, 0xFF0000},
      {"plain CMYK grey", JCS_CMYK, false, {0, 0, 0, 128}, 0x7F7F7F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> stored = c.ink;
    if (c.adobe) {
      for (unsigned char& v : stored) v = static_cast<unsigned char>(255 - v);
    }
    std::string why;
    cairo_surface_t* surface = DecodeOutsidePicture(FourComponentJpeg(c.space, c.adobe, stored), why);
    ASSERT_NE(surface, nullptr) << why;
    EXPECT_EQ(cairo_image_surface_get_width(surface), 16);
    for (const auto& at : {std::make_pair(0, 0), std::make_pair(15, 15)}) {
      const uint32_t p = Pixel(surface, at.first, at.second);
      EXPECT_EQ(p >> 24, 255u);
      for (int shift : {16, 8, 0}) {
        EXPECT_NEAR(static_cast<int>((p >> shift) & 255), static_cast<int>((c.rgb >> shift) & 255), 6)
            << std::hex << p << " shift " << std::dec << shift;
      }
    }
    cairo_surface_destroy(surface);
  }
}

// A file that does not decode costs one decode and one log line, however
// often it is painted; a new version of it is decoded again.
TEST(OutsidePicture, DiskPictureThatFailsIsTriedAgainOnlyWhenItChanges) {
  const std::string path = testsupport::MakeTempDir("pictures") + "/banner.png";
  const std::wstring wide(path.begin(), path.end());
  ASSERT_TRUE(testsupport::WriteFile(path, Png(10000, 1, PNG_FORMAT_GRAY, {1})));
  g_logLines = 0;
  SetKitLogHook(&CountLine);
  EXPECT_FALSE(CPaintManagerUI::LoadDiskImage(wide));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(CPaintManagerUI::GetImage(wide), nullptr);
  EXPECT_EQ(g_logLines.load(), 1);
  ASSERT_TRUE(testsupport::WriteFile(path, Png(20, 10, PNG_FORMAT_GRAY, {1})));
  EXPECT_TRUE(CPaintManagerUI::LoadDiskImage(wide));
  cairo_surface_t* surface = CPaintManagerUI::GetImage(wide);
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(cairo_image_surface_get_width(surface), 20);
  cairo_surface_destroy(surface);
  SetKitLogHook(nullptr);
  CPaintManagerUI::Term();
}
