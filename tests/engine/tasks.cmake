# The multi-file layer's tests live in engine_tests too.
target_link_libraries(engine_tests PRIVATE downloadtasks)
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_SOURCE_DIR}/tasks_labels.cmake)
