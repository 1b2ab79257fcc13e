# What `cmake --install` puts where, with the standard folders of GNUInstallDirs, in two
# components that are the two Debian packages: `kvizor` (the launcher, the test program
# kvz with its names kvz1 to kvz10, their manual pages, the menu entry and icon) and
# `web` (kvizor-web, its page, its manual page and its service).
#
# All programs go together into ${CMAKE_INSTALL_BINDIR} (/usr/bin in the Debian
# package): the launcher starts the tests from its own folder, and each test's name is
# also a command of its own that runs alone. Not /usr/games: these are lessons, not
# games (the package's section is education), and /usr/games is not in root's PATH on
# Debian. The manual pages are in section 6 all the same, where Debian keeps programs
# like these.
#
# Only programs that the tree builds are installed, so it configures and packages while
# some of them are still being written.
include(GNUInstallDirs)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# strip_installed(COMPONENT program...): a stripping install (`cmake --install --strip`,
# and the package through CPACK_STRIP_FILES) also drops the sections that dh_strip drops.
function(kvizor_strip_installed component)
  if(NOT CMAKE_STRIP)
    return()
  endif()
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(program ${ARGN})
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
          COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
    endif()" COMPONENT ${component})
endfunction()

set(kvizor_programs "")
if(TARGET kvizor)
  list(APPEND kvizor_programs kvizor)
endif()
# The tests' names: symbolic links to kvz, made here and installed as links.
set(kvizor_test_programs "")
set(kvizor_test_links "")
if(TARGET kvz)
  list(APPEND kvizor_programs kvz)
  set(kvizor_links_build ${PROJECT_BINARY_DIR}/links/bin)
  file(MAKE_DIRECTORY ${kvizor_links_build})
  foreach(program IN LISTS KVIZOR_TEST_PROGRAMS)
    file(CREATE_LINK kvz ${kvizor_links_build}/${program} SYMBOLIC)
    list(APPEND kvizor_test_programs ${program})
    list(APPEND kvizor_test_links ${kvizor_links_build}/${program})
  endforeach()
endif()
if(kvizor_programs)
  install(TARGETS ${kvizor_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT kvizor)
  install(FILES ${kvizor_test_links} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT kvizor)
  kvizor_strip_installed(kvizor ${kvizor_programs})
endif()
if(TARGET kvizor-web)
  install(TARGETS kvizor-web RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT web)
  kvizor_strip_installed(web kvizor-web)
endif()

# Manual pages, gzip-compressed (-n: no name or time inside, so builds are reproducible)
# as Debian wants them; kvz1.6 to kvz10.6 are symbolic links to the one page kvz.6.
find_program(KVIZOR_GZIP gzip)
if(KVIZOR_GZIP)
  option(KVIZOR_COMPRESS_MANPAGES "Install the manual pages and the change log gzip-compressed" ON)
else()
  set(KVIZOR_COMPRESS_MANPAGES OFF)
endif()

set(kvizor_man_source ${PROJECT_SOURCE_DIR}/man)
set(kvizor_doc_source ${PROJECT_SOURCE_DIR}/data)
set(kvizor_man_build ${PROJECT_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${kvizor_man_build})

# kvizor_compressed(OUT source) makes ${kvizor_man_build}/<name>.gz at build time.
set(kvizor_compressed_files "")
function(kvizor_compressed out source)
  get_filename_component(name ${source} NAME)
  set(copy ${kvizor_man_build}/${name})
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
    COMMAND ${KVIZOR_GZIP} -9nf ${copy}
    DEPENDS ${source}
    COMMENT "Compressing ${name}"
    VERBATIM)
  set(${out} ${copy}.gz PARENT_SCOPE)
endfunction()

if(KVIZOR_COMPRESS_MANPAGES)
  set(kvizor_man_suffix .gz)
  kvizor_compressed(kvizor_page ${kvizor_man_source}/kvizor.6)
  kvizor_compressed(kvz_page ${kvizor_man_source}/kvz.6)
  kvizor_compressed(kvizor_web_page ${kvizor_man_source}/kvizor-web.6)
  kvizor_compressed(kvizor_changelog ${kvizor_doc_source}/changelog)
  add_custom_target(kvizor_compressed_docs ALL DEPENDS ${kvizor_page} ${kvz_page} ${kvizor_web_page} ${kvizor_changelog})
else()
  set(kvizor_man_suffix "")
  set(kvizor_page ${kvizor_man_source}/kvizor.6)
  set(kvz_page ${kvizor_man_source}/kvz.6)
  set(kvizor_web_page ${kvizor_man_source}/kvizor-web.6)
  set(kvizor_changelog ${kvizor_doc_source}/changelog)
endif()

set(kvizor_man_links "")
foreach(program IN LISTS kvizor_test_programs)
  set(link ${kvizor_man_build}/links/${program}.6${kvizor_man_suffix})
  file(MAKE_DIRECTORY ${kvizor_man_build}/links)
  file(CREATE_LINK kvz.6${kvizor_man_suffix} ${link} SYMBOLIC)
  list(APPEND kvizor_man_links ${link})
endforeach()

set(kvizor_man6 ${CMAKE_INSTALL_MANDIR}/man6)
if(TARGET kvizor)
  install(FILES ${kvizor_page} DESTINATION ${kvizor_man6} COMPONENT kvizor)
endif()
if(kvizor_test_programs)
  install(FILES ${kvz_page} ${kvizor_man_links} DESTINATION ${kvizor_man6} COMPONENT kvizor)
endif()

# The desktop's menu entry opens the launcher in a terminal.
if(TARGET kvizor)
  install(FILES ${PROJECT_SOURCE_DIR}/data/kvizor.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
          COMPONENT kvizor)
  install(FILES ${PROJECT_SOURCE_DIR}/data/kvizor.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          COMPONENT kvizor)
endif()

# share/doc/<package>: the change log and the copyright notice in each. kvizor's holds the
# README, and the documents of docs/ in docs/, where the README names them; kvizor-web's
# holds the teacher's guide (below).
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/data/copyright
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kvizor COMPONENT kvizor)
set(kvizor_docs BUILDING CHANGING CODE-MAP FUZZING PERFORMANCE TERMINALS)
list(TRANSFORM kvizor_docs PREPEND ${PROJECT_SOURCE_DIR}/docs/)
list(TRANSFORM kvizor_docs APPEND .md)
install(FILES ${kvizor_docs} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kvizor/docs COMPONENT kvizor)
install(FILES ${kvizor_changelog} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kvizor
  RENAME changelog${kvizor_man_suffix} COMPONENT kvizor)

# kvizor-web: its page in share/kvizor/web, where it looks from its own folder. The font
# is fonts-dejavu-core's, linked to where the system keeps it, and copied under any
# other prefix.
if(TARGET kvizor-web)
  install(FILES ${kvizor_web_page} DESTINATION ${kvizor_man6} COMPONENT web)
  set(kvizor_web_share ${CMAKE_INSTALL_DATADIR}/kvizor/web)
  foreach(file IN LISTS KVIZOR_WEB_INSTALLED_ASSETS)
    install(FILES ${KVIZOR_WEB_ASSETS}/${file} DESTINATION ${kvizor_web_share} COMPONENT web)
  endforeach()
  install(CODE "
    set(font \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${kvizor_web_share}/DejaVuSansMono.ttf\")
    file(REMOVE \"\${font}\")
    if(\"\${CMAKE_INSTALL_PREFIX}\" STREQUAL \"/usr\" AND \"${KVIZOR_WEB_FONT}\" MATCHES \"^/usr/share/fonts/\")
      string(REPLACE \"/usr/share/\" \"../../\" target \"${KVIZOR_WEB_FONT}\")
      message(STATUS \"Installing: \${font} -> \${target}\")
      file(CREATE_LINK \"\${target}\" \"\${font}\" SYMBOLIC)
    else()
      message(STATUS \"Installing: \${font}\")
      file(COPY_FILE \"${KVIZOR_WEB_FONT}\" \"\${font}\")
    endif()" COMPONENT web)
  install(FILES ${PROJECT_SOURCE_DIR}/data/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kvizor-web COMPONENT web)
  # The teacher's guides, beside the copyright (tests/package/run-package-test lists them too).
  set(kvizor_web_docs CLASSROOM DISTRICT)
  list(TRANSFORM kvizor_web_docs PREPEND ${PROJECT_SOURCE_DIR}/docs/)
  list(TRANSFORM kvizor_web_docs APPEND .md)
  install(FILES ${kvizor_web_docs} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kvizor-web COMPONENT web)
  # nginx in front of a district's servers (docs/DISTRICT.md).
  install(FILES ${PROJECT_SOURCE_DIR}/data/kvizor-web/district-nginx.conf
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kvizor-web/examples COMPONENT web)
  install(FILES ${PROJECT_SOURCE_DIR}/data/kvizor-web/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
    RENAME kvizor-web COMPONENT web)
  install(FILES ${kvizor_changelog} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kvizor-web
    RENAME changelog${kvizor_man_suffix} COMPONENT web)

  # The system's service, its settings and its account: the unit runs the installed
  # server, so they come with an install into /usr (the package's) and no other.
  set(service ${PROJECT_SOURCE_DIR}/data/kvizor-web)
  install(CODE "
    if(\"\${CMAKE_INSTALL_PREFIX}\" STREQUAL \"/usr\")
      file(INSTALL \"${service}/kvizor-web.service\" DESTINATION /lib/systemd/system
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
      file(INSTALL \"${service}/default\" DESTINATION /etc/default RENAME kvizor-web
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    else()
      message(STATUS \"Not installing kvizor-web's system service: it is for an install into /usr\")
    endif()" COMPONENT web)
endif()

# The change log's newest entry names the version being built.
file(STRINGS ${kvizor_doc_source}/changelog kvizor_changelog_top LIMIT_COUNT 1)
if(NOT kvizor_changelog_top MATCHES "^kvizor \\(${PROJECT_VERSION}\\) ")
  message(WARNING "data/changelog does not begin with an entry for version ${PROJECT_VERSION}: "
                  "${kvizor_changelog_top}")
endif()

# So does the header of each manual page.
foreach(page kvizor.6 kvz.6 kvizor-web.6)
  file(STRINGS ${kvizor_man_source}/${page} kvizor_page_header REGEX "^\\.TH ")
  if(NOT kvizor_page_header MATCHES "\"Kvizor ${PROJECT_VERSION}\"")
    message(WARNING "man/${page} does not name version ${PROJECT_VERSION} in its .TH line: ${kvizor_page_header}")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)

# The package's own test, when the tests are built and the terminal harness is there.
if(KVIZOR_BUILD_TESTS AND TARGET kvizor_harness AND NOT TARGET installed_programs_test
   AND EXISTS ${PROJECT_SOURCE_DIR}/tests/package/CMakeLists.txt)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/package ${PROJECT_BINARY_DIR}/tests/package)
endif()
