# Run by ctest after the discovered tests are defined: the multi-file
# downloader's cases talk to the kit's download server.
foreach(t IN LISTS engine_tests_TESTS)
  if(t MATCHES "^MultiDownloaderTest")
    set_tests_properties("${t}" PROPERTIES LABELS "net;e2e")
  endif()
endforeach()
