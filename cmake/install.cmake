# What `cmake --install` puts where, with the standard folders of GNUInstallDirs.
#
# All eleven programs go together into ${CMAKE_INSTALL_BINDIR} (/usr/bin in the Debian
# package): the launcher starts kvz1 to kvz10 from its own folder, and each test program
# is also a command of its own that runs alone. Not /usr/games: these are lessons, not
# games (the package's section is education), and /usr/games is not in root's PATH on
# Debian. The manual pages are in section 6 all the same, where Debian keeps programs
# like these.
#
# Only programs that the tree builds are installed, so it configures and packages while
# some of them are still being written.
include(GNUInstallDirs)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(kvizor_test_programs "")
foreach(number RANGE 1 10)
  if(TARGET kvz${number})
    list(APPEND kvizor_test_programs kvz${number})
  endif()
endforeach()
set(kvizor_installed_programs ${kvizor_test_programs})
if(TARGET kvizor)
  list(PREPEND kvizor_installed_programs kvizor)
endif()
if(TARGET kvizor-web)
  list(APPEND kvizor_installed_programs kvizor-web)
endif()
if(kvizor_installed_programs)
  install(TARGETS ${kvizor_installed_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # A stripping install (`cmake --install --strip`, and the package through
  # CPACK_STRIP_FILES) also drops the sections that dh_strip drops.
  if(CMAKE_STRIP)
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        foreach(program ${kvizor_installed_programs})
          execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
            COMMAND_ERROR_IS_FATAL ANY)
        endforeach()
      endif()")
  endif()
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
  install(FILES ${kvizor_page} DESTINATION ${kvizor_man6})
endif()
if(kvizor_test_programs)
  install(FILES ${kvz_page} ${kvizor_man_links} DESTINATION ${kvizor_man6})
endif()

# kvizor-web: its page in share/kvizor/web, where it looks from its own folder. The font
# is fonts-dejavu-core's, linked to where the system keeps it, and copied under any
# other prefix.
if(TARGET kvizor-web)
  install(FILES ${kvizor_web_page} DESTINATION ${kvizor_man6})
  set(kvizor_web_share ${CMAKE_INSTALL_DATADIR}/kvizor/web)
  foreach(file index.html kvizor.js kvizor.css xterm.js xterm.css)
    install(FILES ${KVIZOR_WEB_ASSETS}/${file} DESTINATION ${kvizor_web_share})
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
    endif()")
endif()

# The desktop's menu entry opens the launcher in a terminal.
if(TARGET kvizor)
  install(FILES ${PROJECT_SOURCE_DIR}/data/kvizor.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/data/kvizor.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

# share/doc/kvizor: the README, the change log and the copyright notice.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/data/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${kvizor_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME changelog${kvizor_man_suffix})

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
