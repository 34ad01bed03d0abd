# The skin reader takes files from the embedded ZIP through libzip; the
# resource index is XML read with pugixml.
pkg_check_modules(SKIN_DEPS REQUIRED IMPORTED_TARGET libzip pugixml)
target_link_libraries(foundation PUBLIC PkgConfig::SKIN_DEPS)
