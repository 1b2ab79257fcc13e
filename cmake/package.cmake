# The Debian package, made from the install rules by `cpack -G DEB` in the build folder.
set(KVIZOR_PACKAGE_MAINTAINER "Kvizor maintainers <kvizor@example.org>"
  CACHE STRING "The Maintainer field of the Debian package: a name and an address")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kvizor)
set(CPACK_PACKAGE_VENDOR Kvizor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KVIZOR_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "multiple-choice tests on school informatics, in Russian")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KVIZOR_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries that the programs link against, found by dpkg-shlibdeps (dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# ALSA, the speaker's live output without a sound server, loaded when a tune first plays.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libasound2")
# kvizor-web's page shows the programs in the system's DejaVu Sans Mono.
if(TARGET kvizor-web)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
endif()
# The extended description, under the synopsis above; CPack indents it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Kvizor is a collection of ten tests on school informatics, in Russian, for a
pupil at a terminal: the IBM PC, files and directories, Norton Commander, DOS,
Norton Utilities, computer viruses, Turbo Pascal, the Lexicon text editor and
algorithms. Each test asks five questions with five options each and gives a
score, a grade and a tune.

The launcher, kvizor, shows a 40-column coloured title screen and starts the
tests by number; the test programs kvz1 to kvz10 also run alone. They need an
xterm-compatible terminal with a UTF-8 locale. kvizor-web serves them to a
class of web browsers, one session for each pupil.")

include(CPack)
