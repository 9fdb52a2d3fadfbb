# What an installed prefix needs to work wherever it is put: the CMake package, a pkg-config
# file for every installed library, a run path relative to the installed binaries, and the
# Debian packages CPack makes of it. Included from the top level once every target exists.
#
# Install components: `runtime` holds the shared libraries alone, `tool` the bmmtool program with
# its man pages and bash completion, `development` the headers, the unversioned library links and
# the CMake and pkg-config files, `python` the bmm Python package.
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

# Each pkg-config file finds the prefix from its own place, so an installed tree can move. The
# system's own prefix (/usr, where the Debian packages install) never moves: its files name it,
# so that pkg-config gives plain paths (-I/usr/include) rather than a walk up from the file.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(BMM_PC_PREFIX /usr)
else()
  bmm_install_relative(BMM_PC_PREFIX ${CMAKE_INSTALL_LIBDIR}/pkgconfig "")
  if(NOT IS_ABSOLUTE "${BMM_PC_PREFIX}")
    set(BMM_PC_PREFIX "\${pcfiledir}/${BMM_PC_PREFIX}")
  endif()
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


include(cmake/debian.cmake)
