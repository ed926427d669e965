# Everything comes from the Debian packages of scripts/packages.txt.

find_package(Threads REQUIRED)
find_package(spdlog CONFIG REQUIRED)
find_package(hwy CONFIG REQUIRED)
find_package(TBB CONFIG REQUIRED)
find_library(LODEPNG_LIBRARY lodepng REQUIRED)
find_library(RE2_LIBRARY re2 REQUIRED)

if(ZOLT_BUILD_TOOLS)
  find_package(GTest CONFIG REQUIRED)
  find_package(benchmark CONFIG REQUIRED)
endif()
