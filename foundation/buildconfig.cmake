# Generates buildconfig.h (settings of the build, no secrets) into the foundation build folder.
set(VARNEL_VC_REDIST_DEFAULT_URL "https://learn.microsoft.com/en-us/cpp/windows/latest-supported-vc-redist"
    CACHE STRING "Default VC_REDIST download_url")
set(VARNEL_LISTED_PROJECT_NUMBER "6401" CACHE STRING "Game number whose logs live in LocalPersistentData")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/buildconfig.h.in ${CMAKE_CURRENT_BINARY_DIR}/buildconfig.h @ONLY)
# Lets tests find repository files such as deploy.conf.example.
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/sourcetree.h
     CONTENT "#pragma once\n#define VARNEL_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\"\n")
