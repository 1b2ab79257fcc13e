# The tests, in the order of their numbers: test N is the Nth name here. Its questions
# are the TestBank kTestN in banks/bankN.cpp, and the name is one under which the
# program kvz runs it (a symbolic link to kvz). From this list the build makes the
# banks' header, the links, their install rules and manual-page links, and the
# launcher's count of tests and table of programs.
set(KVIZOR_TEST_PROGRAMS kvz1 kvz2 kvz3 kvz4 kvz5 kvz6 kvz7 kvz8 kvz9 kvz10)
list(LENGTH KVIZOR_TEST_PROGRAMS KVIZOR_TEST_COUNT)
