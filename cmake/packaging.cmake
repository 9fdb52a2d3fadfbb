# What an installed prefix needs to work wherever it is put: the CMake package, a pkg-config
# file for every installed library, a run path relative to the installed binaries, and the
# Debian packages CPack makes of it. Included from the top level once every target exists.
#
# Install components: `runtime` holds the shared libraries and the tool, `development` the
# headers, the unversioned library links and the CMake and pkg-config files.
include(CMakePackageConfigHelpers)

set(BMM_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/bmm_format)
install(EXPORT bmm_format_targets NAMESPACE bmm:: DESTINATION ${BMM_CMAKE_DIR}
        FILE bmm_format-targets.cmake COMPONENT development)
configure_package_config_file(cmake/bmm_format-config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/bmm_format-config.cmake INSTALL_DESTINATION ${BMM_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/bmm_format-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/bmm_format-config.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/bmm_format-config-version.cmake
        DESTINATION ${BMM_CMAKE_DIR} COMPONENT development)
# The build tree can be used by find_package too.
export(EXPORT bmm_format_targets NAMESPACE bmm:: FILE ${CMAKE_CURRENT_BINARY_DIR}/bmm_format-targets.cmake)

# Relative paths between the install directories, or the absolute one where a directory was
# given as an absolute path (such a prefix cannot move).
function(bmm_install_relative out from to)
  if(IS_ABSOLUTE "${to}")
    set(rel "${to}")
  elseif(IS_ABSOLUTE "${from}")
    set(rel "${CMAKE_INSTALL_PREFIX}/${to}")
  else()
    file(RELATIVE_PATH rel /prefix/${from} /prefix/${to})
  endif()
  string(REGEX REPLACE "(.)/$" "\\1" rel "${rel}")
  set(${out} "${rel}" PARENT_SCOPE)
endfunction()

# Each pkg-config file finds the prefix from its own place, so an installed tree can move.
bmm_install_relative(BMM_PC_PREFIX ${CMAKE_INSTALL_LIBDIR}/pkgconfig "")
if(NOT IS_ABSOLUTE "${BMM_PC_PREFIX}")
  set(BMM_PC_PREFIX "\${pcfiledir}/${BMM_PC_PREFIX}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  set(BMM_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(BMM_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
function(bmm_install_pkgconfig name description requires)
  set(BMM_PC_NAME ${name})
  set(BMM_PC_DESCRIPTION "${description}")
  set(BMM_PC_REQUIRES "${requires}")
  configure_file(cmake/bmm.pc.in ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${name}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${name}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
endfunction()
set(BMM_PC_EXACT "= ${PROJECT_VERSION}")
bmm_install_pkgconfig(bmm_dus "Diagnostics of the print controller: fatal reports and traces" "")
bmm_install_pkgconfig(bmm_bmmi "Bitmap description records of the print controller" "")
bmm_install_pkgconfig(bmm_format "${PROJECT_DESCRIPTION}"
                      "bmm_bmmi ${BMM_PC_EXACT}, bmm_dus ${BMM_PC_EXACT}")
bmm_install_pkgconfig(bmm_stream "Memory- and file-backed bitmap streams"
                      "bmm_format ${BMM_PC_EXACT}")

# Installed libraries find their siblings, and installed programs the libraries, through a
# run path relative to the binary itself. Every library and program of the project gets it;
# only the installed ones ever use it.
bmm_install_relative(BMM_BIN_TO_LIB ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_LIBDIR})
bmm_install_relative(BMM_LIB_TO_LIB ${CMAKE_INSTALL_LIBDIR} ${CMAKE_INSTALL_LIBDIR})
function(bmm_origin out rel)
  if(IS_ABSOLUTE "${rel}")
    set(${out} "${rel}" PARENT_SCOPE)
  elseif(rel STREQUAL "")
    set(${out} "$ORIGIN" PARENT_SCOPE)
  else()
    set(${out} "$ORIGIN/${rel}" PARENT_SCOPE)
  endif()
endfunction()
bmm_origin(BMM_PROGRAM_RUNPATH "${BMM_BIN_TO_LIB}")
bmm_origin(BMM_LIBRARY_RUNPATH "${BMM_LIB_TO_LIB}")
function(bmm_set_install_runpath dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(own ${target} INSTALL_RPATH)
    if(own)
      continue()  # a binary installed elsewhere (the Python module) sets its own
    endif()
    if(type STREQUAL "EXECUTABLE")
      set_target_properties(${target} PROPERTIES INSTALL_RPATH "${BMM_PROGRAM_RUNPATH}")
    elseif(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      set_target_properties(${target} PROPERTIES INSTALL_RPATH "${BMM_LIBRARY_RUNPATH}")
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    bmm_set_install_runpath(${subdir})
  endforeach()
endfunction()
bmm_set_install_runpath(${CMAKE_CURRENT_SOURCE_DIR})

# Debian packages: `cmake --workflow --preset package` makes them under build/package.
set(BMM_PACKAGE_CONTACT "bmm_format maintainers <bmm-format@localhost>"
    CACHE STRING "Maintainer named in the Debian packages")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME bmm-format)
set(CPACK_PACKAGE_VENDOR "bmm_format")
set(CPACK_PACKAGE_CONTACT "${BMM_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
if(TARGET bmm_python)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libbmm-format${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "${PROJECT_DESCRIPTION}: shared libraries and the bmmtool program")
# Dependencies from the libraries' and the program's needed SONAMEs, and a shlibs file so that
# packages built against these libraries depend on them the same way.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libbmm-format-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "${PROJECT_DESCRIPTION}: headers, CMake package and pkg-config files")
# The headers belong to exactly this build of the libraries.
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# The Python package, for Debian's python3 and its NumPy (Pillow for the plugin).
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-bmm)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "${PROJECT_DESCRIPTION}: the bmm Python package")
set(CPACK_COMPONENT_PYTHON_DEPENDS runtime)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= 3.11), python3-numpy")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-pil")
include(CPack)
