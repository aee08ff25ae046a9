# Read by CTest before the tests of the sanitizer build (TEST_INCLUDE_FILES): the settings that
# every test, and every tool a test starts, runs with. Unicorn's own leak is suppressed
# (lsan_suppressions.txt); a report ends the program with status 86, which none of our tools
# uses, so that a test expecting a tool's failure status still fails on a report.
set(ENV{ASAN_OPTIONS} "exitcode=86")
set(ENV{LSAN_OPTIONS} "exitcode=86:suppressions='${CMAKE_CURRENT_LIST_DIR}/lsan_suppressions.txt'")
set(ENV{UBSAN_OPTIONS} "exitcode=86:print_stacktrace=1")
