# Live sound: PulseAudio's simple API first, ALSA as the fallback, one file each under
# live/. Only their headers are needed to build: the programs load the libraries when a
# tune first plays. A device whose headers are missing is built as its *_absent.cpp,
# which opens nothing. -DKVIZOR_AUDIO=OFF builds with no live device at all (recordings
# and silence only).
option(KVIZOR_AUDIO "Build the live audio devices (PulseAudio, ALSA) where found" ON)

find_package(PkgConfig QUIET)
if(KVIZOR_AUDIO AND PkgConfig_FOUND)
  pkg_check_modules(KVIZOR_PULSE QUIET libpulse-simple)
  pkg_check_modules(KVIZOR_ALSA QUIET alsa)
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
