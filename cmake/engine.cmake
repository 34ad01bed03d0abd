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
  # Static libraries pulled in by the parts (foundation, platform) stay
  # private: only the parts' own exported names are visible.
  target_link_options(downloader PRIVATE "LINKER:--exclude-libs,ALL")
endif()
