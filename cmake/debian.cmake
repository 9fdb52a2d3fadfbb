# The Debian packages, laid out as Debian's own library packages are:
#
#   libbmm-format1      the four shared libraries alone, named after their SONAME, so that a
#                       libbmm-format2 can be installed beside it
#   bmmtool             the command-line tool, its man pages and bash completion
#   libbmm-format-dev   headers, the unversioned links, the CMake and pkg-config files
#   python3-bmm         the bmm Python package, for the one Python version it was built for
#   libbmm-format-doc   the C++ API reference (HTML, made by Doxygen), for every architecture
#
# and a -dbgsym package with the debug symbols of each package that holds binaries (the
# binaries themselves are stripped). Every package carries the copyright file and the changelog
# in /usr/share/doc/PACKAGE. `cmake --workflow --preset package` makes them in build/package/deb.
set(BMM_PACKAGE_CONTACT "bmm_format maintainers <bmm-format@printcontroller.dev>"
    CACHE STRING "Maintainer named in the Debian packages, their changelog and copyright file")
# The Debian revision: raised for a new package of the same library version.
set(BMM_DEBIAN_REVISION 1)
set(BMM_DEBIAN_VERSION ${PROJECT_VERSION}-${BMM_DEBIAN_REVISION})
set(BMM_DEBIAN_DIR ${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian)
set(BMM_DEBIAN_BUILD_DIR ${CMAKE_CURRENT_BINARY_DIR}/debian)

# The shared libraries of the runtime package.
set(BMM_SHARED_LIBRARIES bmm_dus bmm_bmmi bmm_format bmm_stream)
set(BMM_DEBIAN_PACKAGES libbmm-format${PROJECT_VERSION_MAJOR} bmmtool libbmm-format-dev)
set(CPACK_COMPONENTS_ALL runtime tool development)
if(TARGET bmm_python)
  list(APPEND BMM_DEBIAN_PACKAGES python3-bmm)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()
if(TARGET bmm_api_reference)
  list(APPEND BMM_DEBIAN_PACKAGES libbmm-format-doc)
  list(APPEND CPACK_COMPONENTS_ALL doc)
endif()

# The changelog's newest entry is the version being packaged.
file(STRINGS ${BMM_DEBIAN_DIR}/changelog.in BMM_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT BMM_CHANGELOG_TOP MATCHES "^bmm-format \\(${BMM_DEBIAN_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog.in starts with '${BMM_CHANGELOG_TOP}': "
                      "add an entry for bmm-format (${BMM_DEBIAN_VERSION}) at its top")
endif()
configure_file(${BMM_DEBIAN_DIR}/changelog.in ${BMM_DEBIAN_BUILD_DIR}/changelog @ONLY)
configure_file(${BMM_DEBIAN_DIR}/copyright.in ${BMM_DEBIAN_BUILD_DIR}/copyright @ONLY)
# Compressed as Debian's tools do it: the most, without the file's name and time.
add_custom_command(OUTPUT ${BMM_DEBIAN_BUILD_DIR}/changelog.Debian.gz
  COMMAND gzip -9nc ${BMM_DEBIAN_BUILD_DIR}/changelog > ${BMM_DEBIAN_BUILD_DIR}/changelog.Debian.gz
  DEPENDS ${BMM_DEBIAN_BUILD_DIR}/changelog VERBATIM)
add_custom_target(bmm_debian_changelog ALL DEPENDS ${BMM_DEBIAN_BUILD_DIR}/changelog.Debian.gz)
foreach(component package IN ZIP_LISTS CPACK_COMPONENTS_ALL BMM_DEBIAN_PACKAGES)
  install(FILES ${BMM_DEBIAN_BUILD_DIR}/copyright ${BMM_DEBIAN_BUILD_DIR}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  # The packages are the print controller's and never uploaded to Debian, so their first
  # changelog entry has no ITP bug to close.
  file(WRITE ${BMM_DEBIAN_BUILD_DIR}/lintian/${package}
       "# Not a Debian upload: there is no ITP bug to close.\n"
       "${package}: initial-upload-closes-no-bugs\n")
  install(FILES ${BMM_DEBIAN_BUILD_DIR}/lintian/${package}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME bmm-format)
set(CPACK_PACKAGE_VENDOR "bmm_format")
set(CPACK_PACKAGE_CONTACT "${BMM_PACKAGE_CONTACT}")
# Each package's description starts with a synopsis of its own, not one for all.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${BMM_DEBIAN_REVISION})
# Maintainer scripts executable, control files not.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Binaries stripped, their debug symbols in PACKAGE-dbgsym (the package preset compiles with -g).
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# Dependencies from the needed SONAMEs of the binaries in each package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tool and the Python module need the project's libraries, which are in no installed
# package while the packages are made: dpkg-shlibdeps finds them in the build tree, and the
# dependency on them is the component dependency below.
foreach(library IN LISTS BMM_SHARED_LIBRARIES)
  get_target_property(dir ${library} BINARY_DIR)
  list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${dir})
endforeach()
# Each package depends on the libraries of exactly its own build.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libbmm-format${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "bitmap format library of the print controller
The shared libraries that keep rasterised page images of the print
controller's bitmap manager in byte streams: eight bitmap types (Sun raster
and MLL-coded bilevel, two run-length bilevel types, gray, RGB, YCC and CMYK
with thumbnails), their codecs, CRC and checksum protection and the band
interface, with the memory- and file-backed streams and the platform libraries
they need.")
# The libraries' shlibs file, so that packages built against them depend on this package. It is
# written here rather than by CPack, which would look for a SONAME in every package's shared
# objects, the Python module's included.
set(BMM_SHLIBS "")
foreach(library IN LISTS BMM_SHARED_LIBRARIES)
  string(APPEND BMM_SHLIBS "lib$<TARGET_FILE_BASE_NAME:${library}> "
         "$<TARGET_PROPERTY:${library},SOVERSION> "
         "${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME} (>= ${PROJECT_VERSION})\n")
endforeach()
file(GENERATE OUTPUT ${BMM_DEBIAN_BUILD_DIR}/runtime/shlibs CONTENT "${BMM_SHLIBS}")
# ldconfig runs through dpkg's trigger, once for all packages of a run; the post-build step
# drops the maintainer scripts CPack writes to call it itself.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${BMM_DEBIAN_BUILD_DIR}/runtime/shlibs ${BMM_DEBIAN_DIR}/runtime/triggers)
set(CPACK_POST_BUILD_SCRIPTS ${BMM_DEBIAN_DIR}/post-build.cmake)

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME bmmtool)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION graphics)
set(CPACK_COMPONENT_TOOL_DEPENDS runtime)
# Up to 1.0.0 the tool was in the runtime package: the tool's package takes its files over, so
# that installing the new packages over the old ones with one `dpkg -i *.deb` works. There is no
# Breaks beside the Replaces: the tool depends on the runtime package of exactly its own
# version, which already keeps the old one from staying, and dpkg -i refuses a package that
# breaks an installed one even when that one is upgraded later in the same run (the tool's
# package comes first in *.deb).
set(CPACK_DEBIAN_TOOL_PACKAGE_REPLACES "${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME} (<< 1.0.0-1)")
set(CPACK_DEBIAN_TOOL_DESCRIPTION "looks into, checks, writes and reads print controller bitmaps
bmmtool shows the type and header fields of the bitmap streams of the print
controller's bitmap manager, checks that a stream holds an intact page,
compares the pixels of two pages, writes PNG and Netpbm pictures as streams of
any of the eight types and reads them back, and lists, adds and extracts the
thumbnails of CMYK streams.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libbmm-format-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "bitmap format library of the print controller (development files)
The headers of the bitmap format library, its streams and the platform
libraries, the links to link against them, the CMake package
(find_package(bmm_format)) and a pkg-config file for every library.")

if(TARGET bmm_api_reference)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SUGGESTS libbmm-format-doc)
  set(CPACK_DEBIAN_DOC_PACKAGE_NAME libbmm-format-doc)
  set(CPACK_DEBIAN_DOC_PACKAGE_SECTION doc)
  set(CPACK_DEBIAN_DOC_PACKAGE_ARCHITECTURE all)
  set(CPACK_DEBIAN_DOC_DESCRIPTION "bitmap format library of the print controller (API reference)
The reference of the C++ interface of the bitmap format library, its streams
and the platform libraries, in HTML: every class, function and field of the
installed headers, with what it reads and writes, who owns what, which calls
may run in several threads at once and what a failure gives. Open
/usr/share/doc/libbmm-format-doc/html/index.html.")
endif()

if(TARGET bmm_python)
  # The module is built for one Python version (its file name says which), so the package
  # admits that version alone.
  set(BMM_PYTHON_VERSION ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR})
  math(EXPR BMM_PYTHON_NEXT "${Python3_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-bmm)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_COMPONENT_PYTHON_DEPENDS runtime)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3 (>= ${BMM_PYTHON_VERSION}), python3 (<< ${Python3_VERSION_MAJOR}.${BMM_PYTHON_NEXT}), python3-numpy")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-pil")
  # Byte-compiled at installation and the compiled files removed before removal, as Debian's
  # Python packages do.
  foreach(script postinst prerm)
    configure_file(${BMM_DEBIAN_DIR}/python/${script}.in ${BMM_DEBIAN_BUILD_DIR}/python/${script}
                   @ONLY)
  endforeach()
  set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
      ${BMM_DEBIAN_BUILD_DIR}/python/postinst ${BMM_DEBIAN_BUILD_DIR}/python/prerm)
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Python interface to the print controller's bitmap format library
The bmm package reads and writes the bitmap streams of the print controller's
bitmap manager as NumPy arrays, band by band or whole, checks them, and
registers a Pillow plugin so that PIL.Image.open reads every bitmap type and
Image.save writes them.")
endif()
include(CPack)
