/*
 * Compresses a picture into JPEG bytes held in memory, pulling the pixels from the caller's row
 * callback from top to bottom; the spec's settings go in after libjpeg's defaults, which would
 * overwrite them, and before compression starts.
 */
#include "tools/publisher/jpeg_writer.h"

#include <cstdlib>

namespace publisher {

std::string WriteJpeg(const JpegSpec& spec, const JpegRow& row) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = spec.width;
  cinfo.image_height = spec.height;
  cinfo.input_components = spec.components;
  cinfo.in_color_space = spec.input;
  jpeg_set_defaults(&cinfo);
  // This call also resets the choice of JFIF and Adobe markers, so the adobeMarker override has to
  // come after it.
  if (spec.stored != JCS_UNKNOWN) jpeg_set_colorspace(&cinfo, spec.stored);
  if (spec.quality > 0) jpeg_set_quality(&cinfo, spec.quality, TRUE);
  if (spec.adobeMarker) cinfo.write_Adobe_marker = *spec.adobeMarker ? TRUE : FALSE;
  if (!spec.scans.empty()) {
    cinfo.scan_info = spec.scans.data();
    cinfo.num_scans = static_cast<int>(spec.scans.size());
  }
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<unsigned char> samples(static_cast<size_t>(spec.width) * spec.components);
  while (cinfo.next_scanline < cinfo.image_height) {
    row(static_cast<int>(cinfo.next_scanline), samples.data());
    JSAMPROW line = samples.data();
    jpeg_write_scanlines(&cinfo, &line, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // jpeg_destroy_compress leaves the output buffer to the caller, so it is copied out and then
  // freed here.
  std::string bytes(reinterpret_cast<char*>(buffer), size);
  free(buffer);
  return bytes;
}

}  // namespace publisher
