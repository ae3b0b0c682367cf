# What `cmake --install` and the Debian package put where:
#   bin/vossel, with unvossel and vout as links to it
#   share/man/man1/vossel.1, with unvossel.1 and vout.1 sourcing it
#   lib/libvossel.a, include/vossel/vossel.h
#   lib/cmake/vossel (find_package) and lib/pkgconfig/vossel.pc
include(CMakePackageConfigHelpers)

install(TARGETS vossel_command RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The links (copies on Windows) made next to the binary at build time;
# installing a link installs it as a link.
foreach(alias ${VOSSEL_ALIASES})
  install(PROGRAMS $<TARGET_FILE_DIR:vossel_command>/${alias}${CMAKE_EXECUTABLE_SUFFIX}
          DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()
if(NOT WIN32)
  install(FILES doc/vossel.1 doc/unvossel.1 doc/vout.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(TARGETS vossel EXPORT vosselTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/vossel/vossel.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vossel)

set(VOSSEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vossel)
install(EXPORT vosselTargets NAMESPACE vossel:: DESTINATION ${VOSSEL_CMAKE_DIR})
configure_package_config_file(cmake/vosselConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/vosselConfig.cmake INSTALL_DESTINATION ${VOSSEL_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/vosselConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vosselConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/vosselConfigVersion.cmake
        DESTINATION ${VOSSEL_CMAKE_DIR})

# The .pc file finds the prefix from its own place, so it stays right when
# the package is installed under another prefix than the one configured
# (the Debian package installs under /usr).
file(RELATIVE_PATH VOSSEL_PC_TO_PREFIX "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
string(REGEX REPLACE "/$" "" VOSSEL_PC_TO_PREFIX "${VOSSEL_PC_TO_PREFIX}")
configure_file(cmake/vossel.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vossel.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vossel.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# cpack (in the build folder) makes vossel_<version>_<arch>.deb, or on
# Windows vossel-<version>-win64.zip.
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
endif()
set(CPACK_PACKAGE_NAME vossel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "LZW file compressor with codes of 9 to 16 bits")
set(CPACK_PACKAGE_DESCRIPTION
    "vossel compresses files into LZW streams (magic bytes 0x1F 0x9D, codes of 9 to 16 bits)\n\
and back, as a filter or on named files, which it replaces by their converted form\n\
with the same permission bits and times. The package also holds the C++ library\n\
libvossel with its header, CMake package and pkg-config file.")
set(CPACK_PACKAGE_CONTACT "vossel developers <vossel@localhost>")
if(NOT WIN32)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies (libc, libstdc++, libgcc) are read from the binary.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
