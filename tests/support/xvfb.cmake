# The Xvfb fixture closes windows through Xlib.
pkg_check_modules(XVFB_X11 REQUIRED IMPORTED_TARGET x11)
target_link_libraries(testsupport PUBLIC PkgConfig::XVFB_X11)
