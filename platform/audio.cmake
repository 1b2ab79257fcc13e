# The speaker's writer thread.
find_package(Threads REQUIRED)
target_link_libraries(kvizor_platform PRIVATE Threads::Threads)
