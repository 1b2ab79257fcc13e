# Live sound: PulseAudio first, ALSA as the fallback, one file each under live/.
# PulseAudio is spoken to in its own protocol and needs nothing to build. ALSA needs
# only its headers: the programs load libasound when a tune first plays. On Linux they
# are required, so that a build never comes out without its fallback without saying
# why; elsewhere, without them, ALSA is built as live/alsa_absent.cpp, which opens
# nothing. -DKVIZOR_AUDIO=OFF builds with no live device at all (recordings and
# silence only).
option(KVIZOR_AUDIO "Build the live audio devices (PulseAudio, ALSA); required on Linux" ON)

find_package(PkgConfig QUIET)
if(KVIZOR_AUDIO AND PkgConfig_FOUND)
  pkg_check_modules(KVIZOR_ALSA QUIET alsa)
endif()
if(KVIZOR_AUDIO AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(_missing)
  if(NOT PkgConfig_FOUND)
    list(APPEND _missing pkg-config)
  endif()
  if(NOT KVIZOR_ALSA_FOUND)
    list(APPEND _missing libasound2-dev)
  endif()
  if(_missing)
    list(JOIN _missing ", " _missing)
    message(FATAL_ERROR
      "Live sound needs the headers of ALSA, found through pkg-config. "
      "Missing: ${_missing}. Install the package libasound2-dev "
      "(Debian's name), or configure with -DKVIZOR_AUDIO=OFF to build programs whose "
      "tunes go only to a recording (KVIZOR_SPEAKER=wav:PATH) or to silence.")
  endif()
endif()

set(_live ${CMAKE_CURRENT_SOURCE_DIR}/live)
if(KVIZOR_AUDIO)
  target_sources(kvizor_speaker PRIVATE ${_live}/pulse.cpp)
else()
  target_sources(kvizor_speaker PRIVATE ${_live}/pulse_absent.cpp)
endif()
if(KVIZOR_ALSA_FOUND)
  target_sources(kvizor_speaker PRIVATE ${_live}/alsa.cpp)
  target_include_directories(kvizor_speaker PRIVATE ${KVIZOR_ALSA_INCLUDE_DIRS})
  target_link_libraries(kvizor_speaker PRIVATE ${CMAKE_DL_LIBS})
else()
  target_sources(kvizor_speaker PRIVATE ${_live}/alsa_absent.cpp)
endif()
message(STATUS "Kvizor live sound: PulseAudio ${KVIZOR_AUDIO}, ALSA ${KVIZOR_ALSA_FOUND}")
