# libcurl for the HTTP client layer (curlbase and every user of easy handles).
pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(foundation PUBLIC PkgConfig::LIBCURL)
