# Archive client test programs: a small program over the exports that tests
# copy into folders with or without a 7z.so (and run as another user), and a
# stand-in 7z.so that lacks CreateObject.
if(TARGET archive_objects)
  add_dependencies(engine_tests sevenzip_so)
  if(VARNEL_SANITIZE)
    # The fixture writer calls into 7z.so's objects, whose typeinfo is the library's own.
    target_compile_options(engine_tests PRIVATE -fno-sanitize=vptr)
  endif()

  add_executable(archive_probe ${CMAKE_CURRENT_SOURCE_DIR}/archive_probe.cpp)
  target_link_libraries(archive_probe PRIVATE downloader)
  set_target_properties(archive_probe PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/archive_probe
    BUILD_RPATH "$ORIGIN;${CMAKE_BINARY_DIR}/bin")

  add_library(archive_fake7z MODULE ${CMAKE_CURRENT_SOURCE_DIR}/archive_fake7z.c)
  set_target_properties(archive_fake7z PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/archive_probe
    PREFIX "" OUTPUT_NAME "fake7z")
  add_dependencies(engine_tests archive_probe archive_fake7z)
  target_compile_definitions(engine_tests PRIVATE
    ARCHIVE_PROBE="${CMAKE_BINARY_DIR}/bin/archive_probe/archive_probe"
    ARCHIVE_FAKE7Z="${CMAKE_BINARY_DIR}/bin/archive_probe/fake7z.so")
endif()
