# The few kinds of target that the project is made of.

# zolt_library(<name> [SOURCES ...] [KERNELS ...] [LINKS ...] [PRIVATE_LINKS ...])
# A folder's static library. KERNELS are sources with inner loops: they are optimised in every build type.
function(zolt_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;KERNELS;LINKS;PRIVATE_LINKS")
  add_library(${name} STATIC ${arg_SOURCES} ${arg_KERNELS})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${arg_LINKS} PRIVATE ${arg_PRIVATE_LINKS})
  if(ZOLT_SANITIZE)
    set(level -O2)
  else()
    set(level -O3)
  endif()
  set_source_files_properties(${arg_KERNELS} PROPERTIES COMPILE_OPTIONS "${level};-fno-math-errno;-fno-trapping-math")
endfunction()

# zolt_embed(<target> <name> <file>)
# Puts a file, named from the project's root, into the target. After #include "embedded/<name>.h",
# embedded::<name>() gives its bytes, aligned to 64.
function(zolt_embed target name file)
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/generated)
  set(path ${PROJECT_SOURCE_DIR}/${file})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/embedded.h.in ${folder}/embedded/${name}.h @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/embedded.cpp.in ${folder}/embedded/${name}.cpp @ONLY)
  set_source_files_properties(${folder}/embedded/${name}.cpp PROPERTIES OBJECT_DEPENDS ${path})
  target_sources(${target} PRIVATE ${folder}/embedded/${name}.cpp)
  target_include_directories(${target} PUBLIC ${folder})
endfunction()

# zolt_test(<name> SOURCES ... [LINKS ...])
# A GoogleTest program. ZOLT_SOURCE_DIR tells it where its fixtures are.
function(zolt_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LINKS")
  add_executable(${name} ${arg_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE ZOLT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_compile_options(${name} PRIVATE -O1)
  target_link_libraries(${name} PRIVATE ${arg_LINKS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
endfunction()
