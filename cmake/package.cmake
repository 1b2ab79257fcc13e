# The Debian packages, made from the install rules' components by `cpack -G DEB` in the
# build folder: kvizor (component kvizor) and, where the build has it, kvizor-web
# (component web), which depends on kvizor of the same version.
set(KVIZOR_PACKAGE_MAINTAINER "Kvizor maintainers <kvizor@example.org>"
  CACHE STRING "The Maintainer field of the Debian packages: a name and an address")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kvizor)
set(CPACK_PACKAGE_VENDOR Kvizor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KVIZOR_PACKAGE_MAINTAINER})
# Each package's synopsis is the first line of its description: the DEB generator puts
# the summary above the description unless it is CPack's own default one.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")

# The Installed-Size field counted as dpkg counts it (CPack counts a link as its target).
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb-installed-size.cmake)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL kvizor)
if(TARGET kvizor-web)
  list(APPEND CPACK_COMPONENTS_ALL web)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KVIZOR_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SOURCE kvizor)
# The libraries that the programs link against, found by dpkg-shlibdeps (dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(kvizor_about_tests "Kvizor is a collection of ten tests on school informatics, in Russian, for a
pupil at a terminal: the IBM PC, files and directories, Norton Commander, DOS,
Norton Utilities, computer viruses, Turbo Pascal, the Lexicon text editor and
algorithms. Each test asks five questions with five options each and gives a
score, a grade and a tune.")

# kvizor: the launcher and the tests.
set(CPACK_DEBIAN_KVIZOR_PACKAGE_NAME kvizor)
set(CPACK_DEBIAN_KVIZOR_DESCRIPTION "multiple-choice tests on school informatics, in Russian
${kvizor_about_tests}

The launcher, kvizor, shows a 40-column coloured title screen and starts the
tests by number; the test programs kvz1 to kvz10 also run alone. They need an
xterm-compatible terminal with a UTF-8 locale. The package kvizor-web serves
them to a class of web browsers.")
# ALSA, the speaker's live output without a sound server, loaded when a tune first plays.
set(CPACK_DEBIAN_KVIZOR_PACKAGE_RECOMMENDS "libasound2")

# kvizor-web: the server, its page and its service, run as a system user of its own
# that the maintainer scripts make (adduser), with a token made at install.
set(CPACK_DEBIAN_WEB_PACKAGE_NAME kvizor-web)
set(CPACK_DEBIAN_WEB_PACKAGE_SECTION education)
set(CPACK_DEBIAN_WEB_DESCRIPTION "Kvizor tests served to a class of web browsers
${kvizor_about_tests}

kvizor-web is a web server that gives each pupil's browser a session of its
own: the launcher and its tests on a pseudo-terminal, shown in the page with
their colours and tunes. It runs as a system service, kvizor-web.service, as
the user kvizor-web, on 127.0.0.1:8080 until its settings in
/etc/default/kvizor-web say otherwise; the token that the class's address
needs is made at install in /etc/kvizor-web/token.")
# The page shows the programs in the system's DejaVu Sans Mono.
set(CPACK_DEBIAN_WEB_PACKAGE_DEPENDS "kvizor (= ${PROJECT_VERSION}), fonts-dejavu-core, adduser")
set(kvizor_web_control ${PROJECT_SOURCE_DIR}/data/kvizor-web)
set(CPACK_DEBIAN_WEB_PACKAGE_CONTROL_EXTRA
  "${kvizor_web_control}/conffiles;${kvizor_web_control}/postinst;${kvizor_web_control}/prerm;${kvizor_web_control}/postrm")
set(CPACK_DEBIAN_WEB_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

include(CPack)
if(NOT CPACK_PACKAGE_DESCRIPTION_SUMMARY STREQUAL CPACK_DEFAULT_PACKAGE_DESCRIPTION_SUMMARY)
  message(WARNING "CPack's default summary is no longer \"${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\": "
                  "the packages' descriptions would begin with it (cmake/package.cmake)")
endif()
