# The multi-file layer's tests live in engine_tests too.
target_link_libraries(engine_tests PRIVATE downloadtasks)
