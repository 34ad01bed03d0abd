// The home page's pictures, drawn with cairo into PNG files: background,
// banners, toolbar icons and their hover forms, a QR-style picture and the
// pay-centre picture. Same input, same bytes.
#pragma once

#include <string>

namespace publisher {

enum class PictureKind { Background, Banner, Icon, IconHover, Qr, Pay };

// Draws one picture of the given kind, variant (0, 1, ...) and caption into
// path (PNG, written atomically). False on any cairo or file failure.
bool DrawPicture(PictureKind kind, int variant, const std::string& caption, const std::string& path);

// The same picture drawn at width x height (stretched), as PNG or JPEG: the
// large pictures a publisher may send for a small place.
bool DrawPictureAt(PictureKind kind, int variant, const std::string& caption, const std::string& path, int width,
                   int height, bool jpeg = false);

}  // namespace publisher
