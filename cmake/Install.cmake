# What `cmake --install` puts under the prefix: libzolt.so and the runtime that it loads from its own folder, the
# public headers, the example host, a CMake package (zolt::zolt) and a pkg-config file. Every path in the
# installed files is relative to where they lie, so the installed tree can be moved as a whole.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(zolt PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
target_include_directories(zolt INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                                          $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# libzolt.so looks for libgkrt64.so beside itself (the driver folder of the CPU adapter): the same folder, no
# version in its name.
install(TARGETS zolt EXPORT zoltTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS gkrt64 LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY include/zolt DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

file(RELATIVE_PATH zolt_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
set_target_properties(zolt-run PROPERTIES INSTALL_RPATH "$ORIGIN/${zolt_bin_to_lib}")
install(TARGETS zolt-run RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(zolt_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/zolt)
install(EXPORT zoltTargets NAMESPACE zolt:: DESTINATION ${zolt_cmake_dir})
file(WRITE ${PROJECT_BINARY_DIR}/zoltConfig.cmake "include(\${CMAKE_CURRENT_LIST_DIR}/zoltTargets.cmake)\n")
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zoltConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zoltConfig.cmake ${PROJECT_BINARY_DIR}/zoltConfigVersion.cmake
        DESTINATION ${zolt_cmake_dir})

# pkg-config finds the prefix from the file's own folder.
set(zolt_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH zolt_pc_to_prefix /${zolt_pc_dir} /)
string(REGEX REPLACE "/$" "" zolt_pc_to_prefix "${zolt_pc_to_prefix}")
configure_file(cmake/zolt.pc.in ${PROJECT_BINARY_DIR}/zolt.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zolt.pc DESTINATION ${zolt_pc_dir})
