// skinart list | write DIR [GROUP...] | check DIR [GROUP...]
//   write: draws the pictures into DIR (each file replaced whole).
//   check: draws them in memory and compares with DIR; exit 1 when a picture
//          is missing, has another size or differs (a drawing changed without
//          the committed pictures being drawn again).
#include <cairo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/skinart/skinart.h"

namespace {

// Runs the command line over the registered picture groups: it lists them, writes them as PNG
// files or compares them with files already there. Selected expands group names into pictures, and
// main passes each to Write or Check and combines the results. The exit status is 0 when all went
// well, 1 when a picture or a group name failed and 2 for wrong usage.
std::vector<std::pair<std::string, skinart::Picture>> Selected(const std::vector<std::string>& names, bool* ok) {
  std::vector<std::pair<std::string, skinart::Picture>> out;
  for (const auto& [name, fn] : skinart::Groups()) {
    bool wanted = names.empty();
    // Looping over the groups and not over the names means a group named twice is still taken
    // once.
    for (const auto& n : names) wanted = wanted || n == name;
    if (!wanted) continue;
    for (auto& picture : fn()) out.emplace_back(name, std::move(picture));
  }
  // An unknown name only clears ok; the pictures of the known groups are still returned and
  // processed.
  for (const auto& n : names) {
    if (skinart::Groups().count(n) == 0) {
      std::fprintf(stderr, "skinart: no group %s\n", n.c_str());
      *ok = false;
    }
  }
  return out;
}

// Copies a surface into a fixed pixel format, since a loaded PNG may come in another one and
// Difference compares raw bytes. The caller destroys the result.
cairo_surface_t* AsArgb(cairo_surface_t* source, int width, int height) {
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(out);
  cairo_set_source_surface(cr, source, 0, 0);
  // SOURCE replaces the pixels, alpha included, instead of blending over them.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  // Pending drawing must reach memory before the bytes are read directly.
  cairo_surface_flush(out);
  return out;
}

// Mean difference per channel, 0-255.
double Difference(cairo_surface_t* a, cairo_surface_t* b, int width, int height) {
  const unsigned char* pa = cairo_image_surface_get_data(a);
  const unsigned char* pb = cairo_image_surface_get_data(b);
  // One stride serves both surfaces because AsArgb made them with the same format and width.
  const int stride = cairo_image_surface_get_stride(a);
  double total = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width * 4; ++x) total += std::abs(pa[y * stride + x] - pb[y * stride + x]);
  return total / (double(width) * height * 4);
}

// Writes to a temporary name in the same directory and then renames it over the target, so a
// failed write leaves the old picture in place. The directory must already exist.
bool Write(const std::string& dir, const skinart::Picture& picture) {
  cairo_surface_t* surface = skinart::Render(picture);
  const std::string path = dir + "/" + picture.file;
  const std::string temp = path + ".tmp";
  const bool ok = cairo_surface_write_to_png(surface, temp.c_str()) == CAIRO_STATUS_SUCCESS &&
                  std::rename(temp.c_str(), path.c_str()) == 0;
  cairo_surface_destroy(surface);
  if (!ok) {
    std::remove(temp.c_str());
    std::fprintf(stderr, "skinart: cannot write %s\n", path.c_str());
  }
  return ok;
}

// The size is compared before any pixels, because Difference walks both surfaces by the drawn
// picture's dimensions.
bool Check(const std::string& dir, const skinart::Picture& picture) {
  const std::string path = dir + "/" + picture.file;
  cairo_surface_t* stored = cairo_image_surface_create_from_png(path.c_str());
  // On failure cairo returns an error surface and not null, so the status tells, and the destroy
  // at the end is valid on every path.
  bool ok = cairo_surface_status(stored) == CAIRO_STATUS_SUCCESS;
  if (!ok) {
    std::fprintf(stderr, "skinart: %s missing or unreadable\n", path.c_str());
  } else if (cairo_image_surface_get_width(stored) != picture.width ||
             cairo_image_surface_get_height(stored) != picture.height) {
    std::fprintf(stderr, "skinart: %s is %dx%d, drawn %dx%d\n", path.c_str(), cairo_image_surface_get_width(stored),
                 cairo_image_surface_get_height(stored), picture.width, picture.height);
    ok = false;
  } else {
    cairo_surface_t* drawn = skinart::Render(picture);
    cairo_surface_t* a = AsArgb(stored, picture.width, picture.height);
    cairo_surface_t* b = AsArgb(drawn, picture.width, picture.height);
    // Small room for another build of the font renderer.
    const double difference = Difference(a, b, picture.width, picture.height);
    // Exactly 2.0 still passes. A 16x16 picture has 1024 channel bytes, so their differences may
    // add up to 2048.
    if (difference > 2.0) {
      std::fprintf(stderr, "skinart: %s differs from its drawing (%.2f); run skinart write\n", path.c_str(),
                   difference);
      ok = false;
    }
    cairo_surface_destroy(a);
    cairo_surface_destroy(b);
    cairo_surface_destroy(drawn);
  }
  cairo_surface_destroy(stored);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: skinart list | write DIR [GROUP...] | check DIR [GROUP...]\n");
    return 2;
  }
  const std::string command = argv[1];
  bool ok = true;
  if (command == "list") {
    for (const auto& [group, picture] : Selected({}, &ok))
      std::printf("%s %s %dx%d\n", group.c_str(), picture.file.c_str(), picture.width, picture.height);
    return 0;
  }
  // Also catches write or check without DIR, so argv[2] exists below.
  if ((command != "write" && command != "check") || argc < 3) {
    std::fprintf(stderr, "skinart: unknown command\n");
    return 2;
  }
  const std::string dir = argv[2];
  // With no groups given the range is empty, which Selected takes as all groups.
  const auto pictures = Selected(std::vector<std::string>(argv + 3, argv + argc), &ok);
  // ok stands on the right of && so that each picture is still handled after one has failed; the
  // other way round the first failure would skip the rest.
  for (const auto& [group, picture] : pictures)
    ok = (command == "write" ? Write(dir, picture) : Check(dir, picture)) && ok;
  return ok ? 0 : 1;
}
