# Language level, warnings, sanitizers and output folders, for every target.

if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Release)
endif()

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_C_STANDARD 99)
set(CMAKE_C_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)

set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")
set(CMAKE_CXX_FLAGS_SANITIZE "-O1 -g1")
set(CMAKE_C_FLAGS_SANITIZE "-O1 -g1")

# Records are filled with designated initialisers, which leave out the fields that keep their defaults.
add_compile_options(-Wall -Wextra -Wshadow -Werror -Wno-missing-field-initializers)
# Log lines name source files from the project's root.
add_compile_options(-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)

if(ZOLT_SANITIZE)
  add_compile_options(-fsanitize=${ZOLT_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  if(CMAKE_CXX_COMPILER_ID STREQUAL GNU)
    # GCC 12's flow analysis under the sanitizers reports uninitialised members inside the standard library.
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  add_link_options(-fsanitize=${ZOLT_SANITIZE})
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL Clang)
  # The runtime's handles are classes that the C headers declare as structs, which matters only to another ABI.
  add_compile_options(-Wno-mismatched-tags)
endif()
# Shared libraries must resolve every symbol themselves, except in clang's sanitizer builds: there the program
# brings the sanitizers' runtime.
if(ZOLT_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL Clang)
  set(ZOLT_NO_UNDEFINED "")
else()
  set(ZOLT_NO_UNDEFINED LINKER:--no-undefined)
endif()
# Fuzz builds trace the coverage of all code; only the fuzz targets link libFuzzer's main.
if(ZOLT_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
if(ZOLT_SANITIZE MATCHES address)
  add_compile_definitions(ZOLT_ADDRESS_SANITIZER)
endif()
