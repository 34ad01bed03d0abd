# dlget: one Downloader driven from the command line (crash test, benchmark).
if(TARGET downloader)
  add_executable(dlget ${CMAKE_CURRENT_SOURCE_DIR}/dlget.cpp)
  target_link_libraries(dlget PRIVATE downloader)
endif()
