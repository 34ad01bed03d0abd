# Download library tests: labels by suite (DlNet* net, DlE2e* e2e, the rest
# unit), the export check of libdownloader.so, and the DoH cases, which run
# in a private network namespace so no query reaches the host's resolver.
if(TARGET downloader_internal)
  add_dependencies(engine_tests dlget)
  target_compile_definitions(engine_tests PRIVATE DLGET_PATH="$<TARGET_FILE:dlget>")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_SOURCE_DIR}/downloader_labels.cmake)

  add_test(NAME downloader_exports
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/downloader_exports.sh $<TARGET_FILE:downloader>)
  set_tests_properties(downloader_exports PROPERTIES LABELS unit)

  add_test(NAME downloader_doh_netns
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/downloader_doh_netns.sh $<TARGET_FILE:engine_tests>)
  set_tests_properties(downloader_doh_netns PROPERTIES LABELS net SKIP_RETURN_CODE 77 TIMEOUT 180)
endif()
