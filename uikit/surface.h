// Checked cairo surfaces. cairo hands back an error surface rather than null
// when it refuses one (a side above 32767, no memory), and an error surface's
// data pointer is null: every surface the kit makes goes through here first.
#pragma once

#include <cairo.h>

namespace DuiLib {

// The surface when cairo made it; otherwise destroys it and returns null.
cairo_surface_t* CheckedSurface(cairo_surface_t* surface);
// An image surface, or null when cairo refuses it.
cairo_surface_t* CreateImageSurface(cairo_format_t format, int width, int height);

}  // namespace DuiLib
