# cpack in the build folder. On Windows: vossel-<version>-win64.zip, the
# whole install tree. With VOSSEL_DEBIAN_PACKAGE (scripts/package.sh): the
# Debian packages, one per install component (cmake/install.cmake):
#   vossel         the command, its links and manual pages
#   libvossel4     the shared library, when there is one
#   libvossel-dev  the header, the static library (and the .so link),
#                  the CMake package and the pkg-config file
# A build has either a static or a shared library. For packages with both,
# VOSSEL_PACKAGE_SHARED_BUILD names the folder of a second, shared build of
# the same sources and install folders, whose runtime and development
# components the packages take as well. Otherwise: a tarball of the tree.
set(CPACK_PACKAGE_NAME vossel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VOSSEL_PACKAGE_CONTACT}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
elseif(NOT VOSSEL_DEBIAN_PACKAGE)
  set(CPACK_GENERATOR TGZ)
endif()
if(WIN32 OR NOT VOSSEL_DEBIAN_PACKAGE)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "LZW file compressor with codes of 9 to 16 bits")
  include(CPack)
  return()
endif()

set(VOSSEL_PACKAGE_SHARED_BUILD "" CACHE PATH
    "Build folder of a shared build whose library the Debian packages hold as well")
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};vossel;ALL;/")
set(CPACK_COMPONENTS_ALL command development)
if(VOSSEL_LIBRARY_KIND STREQUAL Shared)
  list(APPEND CPACK_COMPONENTS_ALL runtime)
elseif(VOSSEL_PACKAGE_SHARED_BUILD)
  set(CPACK_COMPONENTS_SHARED runtime development)
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${VOSSEL_PACKAGE_SHARED_BUILD};vossel;SHARED;/")
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VOSSEL_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Stripped as Debian strips its packages (CPack strips the programs and
# the shared library, not the static one).
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/strip_staged.cmake)
# Dependencies on libc, libstdc++ and libgcc are read from the binaries;
# the shared library gets a shlibs file besides its symbols file (below),
# for tools that read only shlibs: programs built on it depend on
# libvossel4 of this version or later.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_COMMAND_PACKAGE_NAME vossel)
set(CPACK_DEBIAN_COMMAND_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_COMMAND_DESCRIPTION "LZW file compressor with codes of 9 to 16 bits
vossel compresses files into LZW streams (magic bytes 0x1F 0x9D, a flag
byte, then codes of 9 to 16 bits) and back, as a filter or on named files,
which it replaces by their converted form with the same permission bits
and times. Started as unvossel it decompresses, and as vout it
decompresses to standard output.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${VOSSEL_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "LZW stream compression library
libvossel compresses data into LZW streams (magic bytes 0x1F 0x9D, a flag
byte, then codes of 9 to 16 bits) and back, from memory, files, C++
streams or any source and sink of a program's own.
.
This package holds the shared library.")
# The library is registered with the dynamic linker through dpkg's
# ldconfig trigger, in place of the scripts CPack would have call ldconfig.
# Its symbols file lists every exported symbol with its version node and
# the first version that had it, so that a program built on it depends on
# no newer libvossel4 than the symbols it uses need: made by the shared
# build from cmake/debian/symbols (cmake/install.cmake), which
# tests/install/check_installed.sh also holds to what the library exports.
if(VOSSEL_LIBRARY_KIND STREQUAL Shared)
  set(vossel_symbols ${PROJECT_BINARY_DIR}/debian/symbols)
else()
  set(vossel_symbols ${VOSSEL_PACKAGE_SHARED_BUILD}/debian/symbols)
endif()
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers
    ${vossel_symbols})
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/drop_ldconfig_calls.cmake)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libvossel-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "LZW stream compression library (development files)
libvossel compresses data into LZW streams (magic bytes 0x1F 0x9D, a flag
byte, then codes of 9 to 16 bits) and back, from memory, files, C++
streams or any source and sink of a program's own.
.
This package holds the C++20 header, the static library, and the files
for find_package(vossel) in CMake and for pkg-config.")
if(VOSSEL_LIBRARY_KIND STREQUAL Shared OR VOSSEL_PACKAGE_SHARED_BUILD)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
      "${VOSSEL_RUNTIME_PACKAGE} (= ${VOSSEL_DEBIAN_VERSION})")
endif()

include(CPack)
