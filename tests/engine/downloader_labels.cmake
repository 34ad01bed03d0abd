# Run by ctest after the discovered tests are defined: network and end-to-end
# suites of engine_tests get their own labels.
foreach(t IN LISTS engine_tests_TESTS)
  if(t MATCHES "^DlNet")
    set_tests_properties("${t}" PROPERTIES LABELS net)
  elseif(t MATCHES "^DlE2e")
    set_tests_properties("${t}" PROPERTIES LABELS e2e)
  endif()
endforeach()
