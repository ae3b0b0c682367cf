# What `cmake --install` puts where, in three components, which are also
# the three Debian packages (cmake/package.cmake):
#   command      bin/vossel, with unvossel and vout as links to it;
#                share/man/man1/vossel.1, with unvossel.1 and vout.1
#                sourcing it
#   runtime      a shared build's library: lib/libvossel.so.4 and the file
#                it names (bin/libvossel.dll on Windows)
#   development  include/vossel/vossel.h, vossel_c.h and version.h; lib/libvossel.a,
#                or a shared build's lib/libvossel.so (libvossel.dll.a);
#                lib/cmake/vossel (find_package) and lib/pkgconfig/vossel.pc
# and the licence, share/doc/vossel/LICENSE (LICENSE.txt on Windows).
#
# With VOSSEL_DEBIAN_PACKAGE the tree is laid out as a Debian package wants
# it: manual pages compressed, with links in place of the .so stubs, and a
# copyright file and changelog.Debian.gz in share/doc/<package> for every
# package instead of the licence.
include(CMakePackageConfigHelpers)

option(VOSSEL_DEBIAN_PACKAGE "Lay the install tree out for the Debian packages" OFF)
set(VOSSEL_PACKAGE_CONTACT "the vossel developers <developers@vossel.org>" CACHE STRING
    "Maintainer of the packages, and the name in the Debian changelog")
set(VOSSEL_DEBIAN_REVISION 1 CACHE STRING "Debian revision of the packages (4.10-<revision>)")
set(VOSSEL_DEBIAN_VERSION ${PROJECT_VERSION}-${VOSSEL_DEBIAN_REVISION})
set(VOSSEL_RUNTIME_PACKAGE libvossel${PROJECT_VERSION_MAJOR})
# The packages install under /usr, and their vossel.pc names the prefix
# it was configured for.
if(VOSSEL_DEBIAN_PACKAGE AND NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "VOSSEL_DEBIAN_PACKAGE needs -DCMAKE_INSTALL_PREFIX=/usr "
                      "(not ${CMAKE_INSTALL_PREFIX})")
endif()

get_target_property(vossel_type vossel TYPE)
if(vossel_type STREQUAL SHARED_LIBRARY)
  set(VOSSEL_LIBRARY_KIND Shared)
else()
  set(VOSSEL_LIBRARY_KIND Static)
endif()

install(TARGETS vossel_command RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT command)
# The links (copies on Windows) made next to the binary at build time;
# installing a link installs it as a link.
foreach(alias ${VOSSEL_ALIASES})
  install(PROGRAMS $<TARGET_FILE_DIR:vossel_command>/${alias}${CMAKE_EXECUTABLE_SUFFIX}
          DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT command)
endforeach()

install(TARGETS vossel EXPORT vossel${VOSSEL_LIBRARY_KIND}Targets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
                NAMELINK_COMPONENT development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/include/vossel/vossel.h
              ${PROJECT_SOURCE_DIR}/include/vossel/vossel_c.h
              ${PROJECT_BINARY_DIR}/include/vossel/version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vossel COMPONENT development)

# A static and a shared build may be installed into one prefix (the Debian
# packages hold both): each has its own targets file, and the one
# vosselConfig.cmake, the same from either build, picks between them.
set(VOSSEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vossel)
install(EXPORT vossel${VOSSEL_LIBRARY_KIND}Targets NAMESPACE vossel::
        DESTINATION ${VOSSEL_CMAKE_DIR} COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/vosselConfig.cmake.in
  ${PROJECT_BINARY_DIR}/vosselConfig.cmake INSTALL_DESTINATION ${VOSSEL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vosselConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vosselConfig.cmake
              ${PROJECT_BINARY_DIR}/vosselConfigVersion.cmake
        DESTINATION ${VOSSEL_CMAKE_DIR} COMPONENT development)

# vossel.pc. Where the library folder lies under the prefix, the prefix is
# found from the file's own place, so that it stays right for a tree
# installed elsewhere than configured (cmake --install --prefix); a folder
# given as an absolute path is written as it is. The Debian packages have
# their prefix, /usr, written out, so that the flags name /usr/include as
# it is and pkg-config leaves it out.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(VOSSEL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(VOSSEL_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
else()
  if(VOSSEL_DEBIAN_PACKAGE)
    set(VOSSEL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  else()
    file(RELATIVE_PATH to_prefix "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
    string(REGEX REPLACE "/$" "" to_prefix "${to_prefix}")
    set(VOSSEL_PC_PREFIX "\${pcfiledir}/${to_prefix}")
  endif()
  set(VOSSEL_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(VOSSEL_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  set(VOSSEL_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
# A program on a DLL declares the functions it imports.
set(VOSSEL_PC_CFLAGS "")
if(WIN32 AND VOSSEL_LIBRARY_KIND STREQUAL Shared)
  set(VOSSEL_PC_CFLAGS " -DVOSSEL_SHARED")
endif()
# A static library's users link the C++ runtime too (lib/CMakeLists.txt),
# which a C program's link lacks.
set(VOSSEL_PC_LIBS_PRIVATE "-pthread")
foreach(lib IN LISTS VOSSEL_CXX_RUNTIME)
  string(APPEND VOSSEL_PC_LIBS_PRIVATE " -l${lib}")
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/vossel.pc.in ${PROJECT_BINARY_DIR}/vossel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vossel.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

if(NOT VOSSEL_DEBIAN_PACKAGE)
  if(NOT WIN32)
    install(FILES ${PROJECT_SOURCE_DIR}/doc/vossel.1 ${PROJECT_SOURCE_DIR}/doc/unvossel.1
                  ${PROJECT_SOURCE_DIR}/doc/vout.1
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT command)
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR}
            COMPONENT command)
  else()
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt
            COMPONENT command)
  endif()
  return()
endif()

# The Debian layout. Compressed as dh_installman and dh_installchangelogs
# would: gzip -9n keeps no name or time, so the same sources give the same
# bytes.
find_program(VOSSEL_GZIP gzip REQUIRED)
set(deb_dir ${PROJECT_BINARY_DIR}/debian)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${deb_dir}/changelog @ONLY)
add_custom_command(OUTPUT ${deb_dir}/vossel.1.gz
  COMMAND sh -c "'${VOSSEL_GZIP}' -9n < '${PROJECT_SOURCE_DIR}/doc/vossel.1' > vossel.1.gz"
  COMMAND ${CMAKE_COMMAND} -E create_symlink vossel.1.gz unvossel.1.gz
  COMMAND ${CMAKE_COMMAND} -E create_symlink vossel.1.gz vout.1.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/vossel.1
  WORKING_DIRECTORY ${deb_dir} VERBATIM)
add_custom_command(OUTPUT ${deb_dir}/changelog.Debian.gz
  COMMAND sh -c "'${VOSSEL_GZIP}' -9n < changelog > changelog.Debian.gz"
  DEPENDS ${deb_dir}/changelog
  WORKING_DIRECTORY ${deb_dir} VERBATIM)
add_custom_target(vossel_debian_files ALL
  DEPENDS ${deb_dir}/vossel.1.gz ${deb_dir}/changelog.Debian.gz)

# The shared library's symbols file, as dh_makeshlibs makes it: dpkg-gensymbols
# reads what the library exports and writes it in the mangled form of a
# binary package, with the minimal versions of cmake/debian/symbols (the
# demangled template), and fails when the two differ in any symbol (-c4).
# cmake/package.cmake puts it into libvossel4.
if(VOSSEL_LIBRARY_KIND STREQUAL Shared)
  find_program(VOSSEL_DPKG_GENSYMBOLS dpkg-gensymbols REQUIRED)
  add_custom_command(OUTPUT ${deb_dir}/symbols
    COMMAND ${CMAKE_COMMAND} -E rm -f symbols
    COMMAND ${VOSSEL_DPKG_GENSYMBOLS} -p${VOSSEL_RUNTIME_PACKAGE} -v${VOSSEL_DEBIAN_VERSION}
            -e$<TARGET_FILE:vossel> -I${PROJECT_SOURCE_DIR}/cmake/debian/symbols
            -O${deb_dir}/symbols -c4
    DEPENDS vossel ${PROJECT_SOURCE_DIR}/cmake/debian/symbols
    WORKING_DIRECTORY ${deb_dir} VERBATIM)
  add_custom_target(vossel_debian_symbols ALL DEPENDS ${deb_dir}/symbols)
endif()

install(FILES ${deb_dir}/vossel.1.gz ${deb_dir}/unvossel.1.gz ${deb_dir}/vout.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT command)
# The runtime package exists only where the library is shared.
set(deb_packages command vossel development libvossel-dev)
if(VOSSEL_LIBRARY_KIND STREQUAL Shared)
  list(APPEND deb_packages runtime ${VOSSEL_RUNTIME_PACKAGE})
endif()
while(deb_packages)
  list(POP_FRONT deb_packages component package)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${deb_dir}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endwhile()
