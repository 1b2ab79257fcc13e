# Live sound: PulseAudio's simple API first, ALSA as the fallback. Either library may be
# missing at build time; the programs are then built without that device.
# -DKVIZOR_AUDIO=OFF builds with no live device at all (recordings and silence only).
option(KVIZOR_AUDIO "Build the live audio devices (PulseAudio, ALSA) where found" ON)

find_package(PkgConfig QUIET)
if(KVIZOR_AUDIO AND PkgConfig_FOUND)
  pkg_check_modules(KVIZOR_PULSE QUIET IMPORTED_TARGET libpulse-simple)
  pkg_check_modules(KVIZOR_ALSA QUIET IMPORTED_TARGET alsa)
endif()

find_package(Threads REQUIRED)
target_link_libraries(kvizor_platform PRIVATE Threads::Threads)

if(KVIZOR_PULSE_FOUND)
  target_compile_definitions(kvizor_platform PRIVATE KVIZOR_HAVE_PULSE=1)
  target_link_libraries(kvizor_platform PRIVATE PkgConfig::KVIZOR_PULSE)
endif()
if(KVIZOR_ALSA_FOUND)
  target_compile_definitions(kvizor_platform PRIVATE KVIZOR_HAVE_ALSA=1)
  target_link_libraries(kvizor_platform PRIVATE PkgConfig::KVIZOR_ALSA)
endif()
message(STATUS "Kvizor live sound: PulseAudio ${KVIZOR_PULSE_FOUND}, ALSA ${KVIZOR_ALSA_FOUND}")
