# CPack's post-build step, run on the packages CPack made:
#  - CPack gives a package with libraries in the system's library path a postinst and a postrm
#    that call ldconfig; the runtime package has dpkg's ldconfig trigger instead, so those two
#    scripts are taken out of it;
#  - CPack (3.25) lists the files of a -dbgsym package in its md5sums by the absolute path of
#    its own staging folder; they are listed again by their path in the package, and the
#    package's documentation folder is a link to that of the package it has the symbols of, as
#    in Debian's own -dbgsym packages.
# A package that changes is built again from its unpacked tree.
find_program(BMM_DPKG_DEB dpkg-deb REQUIRED)
find_program(BMM_MD5SUM md5sum REQUIRED)

function(bmm_unpack deb tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${BMM_DPKG_DEB} --raw-extract ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

function(bmm_repack tree deb)
  file(REMOVE ${deb})
  execute_process(COMMAND ${BMM_DPKG_DEB} --root-owner-group --build ${tree} ${deb}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endfunction()

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  cmake_path(GET deb FILENAME name)
  set(tree ${deb}.tree)
  if(name MATCHES "^${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME}_.*\\.deb$")
    bmm_unpack(${deb} ${tree})
    foreach(script postinst postrm)
      set(path ${tree}/DEBIAN/${script})
      if(EXISTS ${path})
        # Only scripts that do nothing but call ldconfig go.
        file(STRINGS ${path} lines REGEX "[^ \t]")
        list(FILTER lines EXCLUDE REGEX
             "^(#!|set -e$|if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then$|[ \t]*ldconfig$|fi$)")
        if(lines)
          message(FATAL_ERROR "${name}: ${script} does more than call ldconfig: ${lines}")
        endif()
        file(REMOVE ${path})
      endif()
    endforeach()
    bmm_repack(${tree} ${deb})
  elseif(name MATCHES "^(.*)-dbgsym_.*\\.ddeb$")
    set(package ${CMAKE_MATCH_1})
    bmm_unpack(${deb} ${tree})
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${tree}/usr ${tree}/usr/*)
    list(TRANSFORM files PREPEND usr/)
    list(SORT files)
    execute_process(COMMAND ${BMM_MD5SUM} ${files} WORKING_DIRECTORY ${tree}
                    OUTPUT_FILE ${tree}/DEBIAN/md5sums COMMAND_ERROR_IS_FATAL ANY)
    file(MAKE_DIRECTORY ${tree}/usr/share/doc)
    file(CREATE_LINK ${package} ${tree}/usr/share/doc/${package}-dbgsym SYMBOLIC)
    bmm_repack(${tree} ${deb})
  endif()
endforeach()
