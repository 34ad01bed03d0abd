// Where the home page draws the server's pictures, and how far over that a
// picture may be before it is refused as one that does not decode. Each is
// held at its drawn size (DuiLib::PictureFit). The sizes are those of the
// skin layouts and the controls the home page makes.
#pragma once

#include "uikit/picturefit.h"

// The window's background: the root of XML_LAUNCHER, 1280 x 720 (fixed
// size). Backgrounds are made for large screens; 4 times allows a 5K picture.
constexpr DuiLib::PictureFit kBackgroundFit{1280, 720, 4};
// A banner page: banner_switch of XML_ANN, 336 x 189. 6 times allows the
// full-HD pictures banners are often made as.
constexpr DuiLib::PictureFit kBannerFit{336, 189, 6};
// A toolbar icon and its hover form: the 42 x 42 buttons of the toolbar.
// Icons are often made at 256 or 512 pixels: 16 times allows 672.
constexpr DuiLib::PictureFit kToolbarIconFit{42, 42, 16};
// A toolbar menu's picture: dest 10,10,118,118 in its 128 x 128 label.
// 8 times allows the few hundred pixels QR codes are made at.
constexpr DuiLib::PictureFit kMenuPictureFit{108, 108, 8};
// The pay-centre button: webPayBtn of XML_LAUNCHER, 120 x 40. 8 times.
constexpr DuiLib::PictureFit kPayPictureFit{120, 40, 8};
