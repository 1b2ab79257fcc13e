# Live sound: PulseAudio's simple API first, ALSA as the fallback, one file each under
# live/. Only their headers are needed to build: the programs load the libraries when a
# tune first plays. On Linux both are required, so that a build never comes out silent
# without saying why; elsewhere a device whose headers are missing is built as its
# *_absent.cpp, which opens nothing. -DKVIZOR_AUDIO=OFF builds with no live device at
# all (recordings and silence only).
option(KVIZOR_AUDIO "Build the live audio devices (PulseAudio, ALSA); required on Linux" ON)

find_package(PkgConfig QUIET)
if(KVIZOR_AUDIO AND PkgConfig_FOUND)
  pkg_check_modules(KVIZOR_PULSE QUIET libpulse-simple)
  pkg_check_modules(KVIZOR_ALSA QUIET alsa)
endif()
if(KVIZOR_AUDIO AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(_missing)
  if(NOT PkgConfig_FOUND)
    list(APPEND _missing pkg-config)
  endif()
  if(NOT KVIZOR_PULSE_FOUND)
    list(APPEND _missing libpulse-dev)
  endif()
  if(NOT KVIZOR_ALSA_FOUND)
    list(APPEND _missing libasound2-dev)
  endif()
  if(_missing)
    list(JOIN _missing ", " _missing)
    message(FATAL_ERROR
      "Live sound needs the headers of PulseAudio and ALSA, found through pkg-config. "
      "Missing: ${_missing}. Install the packages libpulse-dev and libasound2-dev "
      "(Debian's names), or configure with -DKVIZOR_AUDIO=OFF to build programs whose "
      "tunes go only to a recording (KVIZOR_SPEAKER=wav:PATH) or to silence.")
  endif()
endif()

set(_live ${CMAKE_CURRENT_SOURCE_DIR}/live)
if(KVIZOR_PULSE_FOUND)
  target_sources(kvizor_platform PRIVATE ${_live}/pulse.cpp)
  target_include_directories(kvizor_platform PRIVATE ${KVIZOR_PULSE_INCLUDE_DIRS})
else()
  target_sources(kvizor_platform PRIVATE ${_live}/pulse_absent.cpp)
endif()
if(KVIZOR_ALSA_FOUND)
  target_sources(kvizor_platform PRIVATE ${_live}/alsa.cpp)
  target_include_directories(kvizor_platform PRIVATE ${KVIZOR_ALSA_INCLUDE_DIRS})
else()
  target_sources(kvizor_platform PRIVATE ${_live}/alsa_absent.cpp)
endif()
if(KVIZOR_PULSE_FOUND OR KVIZOR_ALSA_FOUND)
  target_link_libraries(kvizor_platform PRIVATE ${CMAKE_DL_LIBS})
endif()
message(STATUS "Kvizor live sound: PulseAudio ${KVIZOR_PULSE_FOUND}, ALSA ${KVIZOR_ALSA_FOUND}")
