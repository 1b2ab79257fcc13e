# Run by cpack after it has made the packages (CPACK_POST_BUILD_SCRIPTS). CPack's DEB
# generator counts a symbolic link in the Installed-Size field as the file it points
# to, so the ten names of kvz would count as ten copies of it. This sets the field the
# way dpkg-gencontrol computes it: each regular file by its size rounded up to a KiB,
# every other entry (folder, symbolic link) as 1 KiB; the package is made again from
# its own contents with only that field changed.
find_program(KVIZOR_DPKG_DEB dpkg-deb)
if(NOT KVIZOR_DPKG_DEB)
  message(WARNING "dpkg-deb is missing: the packages' Installed-Size fields count each link as a copy")
  return()
endif()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  execute_process(COMMAND ${KVIZOR_DPKG_DEB} --contents ${package} OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "\n$" "" listing "${listing}")
  string(REPLACE "\n" ";" entries "${listing}")
  set(kib 0)
  foreach(entry IN LISTS entries)
    if(entry MATCHES "^-[^ ]* +[^ ]+ +([0-9]+) ")
      math(EXPR kib "${kib} + (${CMAKE_MATCH_1} + 1023) / 1024")
    else()
      math(EXPR kib "${kib} + 1")
    endif()
  endforeach()

  set(tree ${package}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${KVIZOR_DPKG_DEB} --raw-extract ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(READ ${tree}/DEBIAN/control control)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n" control "${control}")
  file(WRITE ${tree}/DEBIAN/control "${control}")
  execute_process(COMMAND ${KVIZOR_DPKG_DEB} --root-owner-group --build ${tree} ${package}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  # The same entries, in dpkg-deb's order and with its entry for the top folder.
  execute_process(COMMAND ${KVIZOR_DPKG_DEB} --contents ${package} OUTPUT_VARIABLE rebuilt COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "\n$" "" rebuilt "${rebuilt}")
  string(REPLACE "\n" ";" rebuilt_entries "${rebuilt}")
  list(FILTER rebuilt_entries EXCLUDE REGEX " \\./$")
  list(SORT rebuilt_entries)
  list(SORT entries)
  if(NOT rebuilt_entries STREQUAL entries)
    message(FATAL_ERROR "${package} made again differs from what cpack made:\n${listing}\n---\n${rebuilt}")
  endif()
  file(REMOVE_RECURSE ${tree})
  message(STATUS "${package}: Installed-Size ${kib} KiB")
endforeach()
