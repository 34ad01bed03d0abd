# libdownloader.so: the download library and the archive client in one shared
# library (the launcher's exports). Each area defines an OBJECT library
# (downloader_objects, archive_objects); whichever exist are linked in here.
set(_engine_parts)
foreach(part downloader_objects archive_objects)
  if(TARGET ${part})
    list(APPEND _engine_parts ${part})
  endif()
endforeach()
if(_engine_parts)
  add_library(downloader SHARED ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  set_target_properties(downloader PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(downloader PUBLIC ${_engine_parts})
endif()
