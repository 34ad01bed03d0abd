// Skin XML: the resource index and window layouts (built, laid out, painted).
#include <cairo.h>

#include <sys/stat.h>
#include <cstdlib>
#include <fstream>
#include <string>

#include "foundation/utils.h"
#include "tests/fuzz/fuzz_targets.h"
#include "uikit/dialogbuilder.h"
#include "uikit/paintmanager.h"
#include "uikit/skinarchive.h"
#include "uikit/skinresourcemanager.h"

namespace fuzz {

namespace {

// A skin folder holding one file with the input's bytes.
void PutSkinFile(const std::string& name, const uint8_t* data, size_t size) {
  const std::string folder = std::string(getenv("HOME")) + "/skin/";
  mkdir(folder.c_str(), 0700);
  ClearSkinZip();
  SetSkinFolder(folder);
  std::ofstream out(folder + name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// A 12x12 picture beside the layout, so that a layout naming "pic.png" paints it.
void PutSkinPicture() {
  const std::string path = std::string(getenv("HOME")) + "/skin/pic.png";
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return;
  cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 12, 12);
  cairo_t* cr = cairo_create(picture);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_write_to_png(picture, path.c_str());
  cairo_surface_destroy(picture);
}

}  // namespace

int SkinIndex(const uint8_t* data, size_t size) {
  PutSkinFile("res.xml", data, size);
  CSkinResourceManager resources;
  if (resources.LoadResourceIndex(L"res.xml", nullptr)) {
    resources.FindXmlPath(L"XML_LAUNCHER");
    resources.FindImagePath(L"img_launcher_bg");
  }
  return 0;
}

int Layout(const uint8_t* data, size_t size) {
  PutSkinFile("layout.xml", data, size);
  PutSkinPicture();
  // With a manager, so the head (fonts, styles, defaults, includes) is read too.
  DuiLib::CPaintManagerUI manager;
  std::unique_ptr<DuiLib::CControlUI> root = DuiLib::CDialogBuilder().Create(L"layout.xml", nullptr, nullptr, &manager);
  if (!root) return 0;
  root->SetPos({0, 0, 320, 200});
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 20);
  cairo_t* cr = cairo_create(surface);
  DuiLib::PaintStats stats;
  root->DoPaint(cr, stats);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  root.reset();
  // Empties the kit's picture cache: every input starts without one, and none is left behind.
  DuiLib::CPaintManagerUI::Term();
  return 0;
}

}  // namespace fuzz
