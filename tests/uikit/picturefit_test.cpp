// Pictures from outside held at the size their place draws them: shrunk once
// where they are decoded (PNG, and JPEG through the decoder's own scaling),
// refused when far larger than their place, and dropped from the kit's cache
// once no control shows them.
#include <gtest/gtest.h>

#include <cairo.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_home.h"
#include "tools/publisher/jpeg_writer.h"
#include "uikit/controls.h"
#include "uikit/kitlog.h"
#include "uikit/paintmanager.h"
#include "uikit/picturefit.h"

using namespace DuiLib;

namespace {

// Left half red, right half blue: a shrink that blurs or shifts shows at the edges.
cairo_surface_t* Halves(int width, int height) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_rectangle(cr, 0, 0, width / 2, height);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0, 0, 1);
  cairo_rectangle(cr, width / 2, 0, width - width / 2, height);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  return surface;
}

cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

std::string HalvesPng(int width, int height) {
  cairo_surface_t* surface = Halves(width, height);
  std::string bytes;
  cairo_surface_write_to_png_stream(surface, Append, &bytes);
  cairo_surface_destroy(surface);
  return bytes;
}

std::string HalvesJpeg(int width, int height) {
  publisher::JpegSpec spec;
  spec.width = width;
  spec.height = height;
  return publisher::WriteJpeg(spec, [&](int, unsigned char* row) {
    for (int x = 0; x < width; ++x) {
      row[x * 3] = x < width / 2 ? 255 : 0;
      row[x * 3 + 1] = 0;
      row[x * 3 + 2] = x < width / 2 ? 0 : 255;
    }
  });
}

uint32_t Pixel(cairo_surface_t* surface, int x, int y) {
  const unsigned char* data = cairo_image_surface_get_data(surface);
  return reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(surface))[x] & 0xFFFFFF;
}

void ExpectNear(uint32_t pixel, uint32_t expected) {
  for (int shift : {0, 8, 16}) {
    EXPECT_NEAR(static_cast<int>((pixel >> shift) & 255), static_cast<int>((expected >> shift) & 255), 12)
        << std::hex << pixel << " against " << expected;
  }
}

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::vector<std::string> g_lines;
void KeepLine(const char*, int, const char*, const std::string& line) { g_lines.push_back(line); }

constexpr PictureFit kBanner{336, 189, 6};  // at most 2016 x 1134

}  // namespace

TEST(PictureFit, LargePicturesAreHeldAtTheirDrawnSizeAndFarLargerOnesRefused) {
  struct Case {
    const char* name;
    std::string bytes;
    int width, height;  // held size; 0: refused
  };
  const Case cases[] = {
      {"PNG at the bound", HalvesPng(2016, 1134), 336, 189},
      {"JPEG shrunk in the decoder", HalvesJpeg(2000, 1100), 336, 189},
      {"JPEG at an odd size", HalvesJpeg(1001, 777), 336, 189},
      {"smaller stays as it is", HalvesPng(100, 50), 100, 50},
      {"smaller on one side", HalvesPng(1000, 100), 336, 100},
      {"PNG one pixel over", HalvesPng(2017, 100), 0, 0},
      {"JPEG far over", HalvesJpeg(4000, 2000), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    cairo_surface_t* held = DecodeFittedPicture(c.bytes, kBanner, why);
    if (c.width == 0) {
      EXPECT_EQ(held, nullptr);
      EXPECT_NE(why.find("more than 6 times the 336 x 189"), std::string::npos) << why;
      continue;
    }
    ASSERT_NE(held, nullptr) << why;
    const int w = cairo_image_surface_get_width(held), h = cairo_image_surface_get_height(held);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    // Crisp: each half keeps its colour up to a pixel or two from the middle.
    ExpectNear(Pixel(held, 0, 0), 0xFF0000);
    ExpectNear(Pixel(held, w / 2 - 3, h - 1), 0xFF0000);
    ExpectNear(Pixel(held, w / 2 + 3, 0), 0x0000FF);
    ExpectNear(Pixel(held, w - 1, h - 1), 0x0000FF);
    cairo_surface_destroy(held);
  }
}

// Through the kit's cache: the held surface is the drawn size, and a picture
// far over its place takes the path of one that does not decode (one log line).
TEST(PictureFit, DiskPicturesAreCachedAtTheirFitAndRefusedLikeUndecodableOnes) {
  const std::string folder = testsupport::MakeTempDir("fit");
  const std::wstring large = Wide(folder + "/large.png"), over = Wide(folder + "/over.jpg");
  ASSERT_TRUE(testsupport::WriteFile(folder + "/large.png", HalvesPng(1600, 900)));
  ASSERT_TRUE(testsupport::WriteFile(folder + "/over.jpg", HalvesJpeg(8192, 4096)));
  g_lines.clear();
  SetKitLogHook(&KeepLine);
  ASSERT_TRUE(CPaintManagerUI::LoadDiskImage(large, kBanner));
  cairo_surface_t* held = CPaintManagerUI::GetImage(large, kBanner);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(cairo_image_surface_get_width(held), 336);
  EXPECT_EQ(cairo_image_surface_get_height(held), 189);
  cairo_surface_destroy(held);
  EXPECT_FALSE(CPaintManagerUI::LoadDiskImage(over, kBanner));
  EXPECT_EQ(CPaintManagerUI::GetImage(over, kBanner), nullptr);
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_NE(g_lines[0].find("picture not decoded: " + folder + "/over.jpg: declares 8192 x 4096 pixels"),
            std::string::npos)
      << g_lines[0];
  SetKitLogHook(nullptr);

  // A paint draws the held surface 1:1 into its place.
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 336, 189);
  cairo_t* cr = cairo_create(target);
  EXPECT_TRUE(PaintImage(cr, MakeImageAttribute(large, kBanner), {0, 0, 336, 189}));
  cairo_destroy(cr);
  cairo_surface_flush(target);
  ExpectNear(Pixel(target, 167, 100), 0xFF0000);
  ExpectNear(Pixel(target, 169, 100), 0x0000FF);
  cairo_surface_destroy(target);
  CPaintManagerUI::Term();
}

TEST(PictureFit, CacheDropsAPictureOnceNoControlShowsIt) {
  const std::string folder = testsupport::MakeTempDir("fit");
  const std::wstring first = Wide(folder + "/first.png"), second = Wide(folder + "/second.png");
  ASSERT_TRUE(testsupport::WriteFile(folder + "/first.png", HalvesPng(700, 400)));
  ASSERT_TRUE(testsupport::WriteFile(folder + "/second.png", HalvesPng(800, 450)));
  ASSERT_TRUE(CPaintManagerUI::LoadDiskImage(first, kBanner));
  ASSERT_TRUE(CPaintManagerUI::LoadDiskImage(second, kBanner));

  auto one = std::make_unique<CLabelUI>(), two = std::make_unique<CLabelUI>();
  one->SetBkImage(MakeImageAttribute(first, kBanner));
  two->SetAttribute(L"bkimage", MakeImageAttribute(first, kBanner));
  // Set again to the same picture: still shown.
  two->SetAttribute(L"bkimage", MakeImageAttribute(first, kBanner));
  one->SetBkImage(MakeImageAttribute(second, kBanner));
  EXPECT_TRUE(CPaintManagerUI::IsImageCached(first, kBanner)) << "the second label still shows it";
  two.reset();
  EXPECT_FALSE(CPaintManagerUI::IsImageCached(first, kBanner)) << "nothing shows it any more";
  EXPECT_TRUE(CPaintManagerUI::IsImageCached(second, kBanner));
  one->SetBkImage(L"");
  EXPECT_FALSE(CPaintManagerUI::IsImageCached(second, kBanner));
  // Shown again later: decoded again, at its fit.
  one->SetBkImage(MakeImageAttribute(second, kBanner));
  cairo_surface_t* held = CPaintManagerUI::GetImage(second, kBanner);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(cairo_image_surface_get_width(held), 336);
  cairo_surface_destroy(held);
  one.reset();
  EXPECT_FALSE(CPaintManagerUI::IsImageCached(second, kBanner));
  CPaintManagerUI::Term();
}
