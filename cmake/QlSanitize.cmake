# The sanitizer build: -DQL_SANITIZE=ON with clang (`bash scripts/test.sh --sanitize` makes it in
# build-asan/ and runs every test there).
#
# Every target of the project is built with AddressSanitizer and UndefinedBehaviorSanitizer, and
# with libFuzzer's coverage hooks so that the fuzz targets (tests/fuzz) can be real libFuzzer
# programs that see into our libraries. Qt, Qt WebEngine and the other system libraries are not
# instrumented; ASan still checks every allocation they make through malloc and operator new.
#
# Every test gets the run-time options below through its ENVIRONMENT; programs the tests start
# (QLClient, update, the stand-in portal) inherit them.
option(QL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer (needs clang)" OFF)

if(QL_SANITIZE)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "QL_SANITIZE needs clang (libFuzzer); configure with "
                            "-DCMAKE_CXX_COMPILER=clang++-14")
    endif()
    # UBSan checks stay recoverable (clang's default) because the runtime honours suppressions
    # only for recoverable checks; halt_on_error=1 below still ends the program at the first
    # report that is not suppressed.
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                        -fsanitize=fuzzer-no-link)
    add_link_options(-fsanitize=address,undefined)
endif()

set(QL_SANITIZER_DIR ${PROJECT_SOURCE_DIR}/tests/sanitizers)

# ASan, for every test:
#   halt_on_error=1               the first report ends the program (ASan's default, stated)
#   detect_leaks=1                LeakSanitizer at exit (the default on Linux, stated)
#   check_initialization_order=1, strict_init_order=1
#                                 static objects used by another before they are constructed
#   detect_stack_use_after_return=1
#                                 a finished function's locals used through a kept reference
#                                 (worker threads and queued messages must own what they carry)
string(JOIN ":" QL_ASAN_OPTIONS
       halt_on_error=1 detect_leaks=1 check_initialization_order=1 strict_init_order=1
       detect_stack_use_after_return=1 suppressions=${QL_SANITIZER_DIR}/asan.supp)
# The browser tests (Qt WebEngine in the test program and in the clients it starts) in addition:
#   detect_leaks=0                Chromium keeps much of what it allocates until the process
#                                 ends; those reports would drown any of ours
#   new_delete_type_mismatch=0    Chromium frees some objects with a sized delete of another
#                                 size (reported from libQt6WebEngineCore.so.6 on closing a page)
# ASan's suppressions file cannot name either kind of report, hence options, and only here.
string(JOIN ":" QL_ASAN_BROWSER_OPTIONS
       ${QL_ASAN_OPTIONS} detect_leaks=0 new_delete_type_mismatch=0)
# UBSan: halt_on_error=1 makes a report that is not suppressed end the program (the checks are
# recoverable, see above); print_stacktrace=1 says where it came from.
string(JOIN ":" QL_UBSAN_OPTIONS
       halt_on_error=1 print_stacktrace=1 suppressions=${QL_SANITIZER_DIR}/ubsan.supp)
# LSan (in the ASan run-time): its own suppressions file.
set(QL_LSAN_OPTIONS "suppressions=${QL_SANITIZER_DIR}/lsan.supp:print_suppressions=0")

# Gives every test of the current folder the sanitizer options; tests labelled "browser"
# (ql_add_test(... BROWSER)) get the browser variant. Called at the end of each folder that
# registers tests (ql_finish_folder_tests in cmake/QlTesting.cmake), so tests added there with a
# plain add_test get the options too. Does nothing in the normal build.
function(ql_sanitize_folder_tests)
    if(NOT QL_SANITIZE)
        return()
    endif()
    get_property(tests DIRECTORY PROPERTY TESTS)
    foreach(test ${tests})
        get_test_property(${test} LABELS labels)
        set(asan "${QL_ASAN_OPTIONS}")
        if(labels AND "browser" IN_LIST labels)
            set(asan "${QL_ASAN_BROWSER_OPTIONS}")
        endif()
        set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
                     "ASAN_OPTIONS=${asan}" "UBSAN_OPTIONS=${QL_UBSAN_OPTIONS}"
                     "LSAN_OPTIONS=${QL_LSAN_OPTIONS}")
    endforeach()
endfunction()

# The same options for programs run by hand (scripts/fuzz.sh): `source <build>/sanitizer-options.sh`.
if(QL_SANITIZE)
    file(WRITE ${PROJECT_BINARY_DIR}/sanitizer-options.sh
         "export ASAN_OPTIONS='${QL_ASAN_OPTIONS}'\n"
         "export UBSAN_OPTIONS='${QL_UBSAN_OPTIONS}'\n"
         "export LSAN_OPTIONS='${QL_LSAN_OPTIONS}'\n")
endif()
