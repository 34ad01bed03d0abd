// Cairo drawing the controls share: a rounded rectangle path and an ARGB
// colour as the source.
#pragma once

#include <cairo.h>

#include <cstdint>

namespace DuiLib {

// Adds the path of a rectangle with corners of radius (clamped to half the
// sides; 0 or less: square corners).
void RoundedRect(cairo_t* cr, double x, double y, double width, double height, double radius);
// 0xAARRGGBB as the source colour.
void SetColor(cairo_t* cr, uint32_t color);

}  // namespace DuiLib
