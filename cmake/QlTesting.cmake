# How many times longer than in the normal build the tests take in this build. Every bound a test
# waits for an event with (tests/support/slowdown.h) and ctest's time limit of every test are
# stretched by it. The sanitizer build's own code runs several times slower (AddressSanitizer,
# UndefinedBehaviorSanitizer and the coverage hooks); a slower machine may set more.
set(QL_TEST_SLOWDOWN "" CACHE STRING
    "How many times slower the tests run in this build (empty: 1, or 4 with QL_SANITIZE)")
if(QL_TEST_SLOWDOWN)
    set(QL_TEST_SLOWDOWN_FACTOR ${QL_TEST_SLOWDOWN})
elseif(QL_SANITIZE)
    set(QL_TEST_SLOWDOWN_FACTOR 4)
else()
    set(QL_TEST_SLOWDOWN_FACTOR 1)
endif()
if(NOT QL_TEST_SLOWDOWN_FACTOR MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "QL_TEST_SLOWDOWN must be a whole number of 1 or more, not "
                        "'${QL_TEST_SLOWDOWN}'")
endif()
# ctest's time limit of a test in the normal build, in seconds, unless the test sets its own
# TIMEOUT (stretched all the same). It only ends a test that hangs: no test comes near it.
set(QL_TEST_TIME_LIMIT 600)

# ql_add_test(NAME <name> SOURCES <files...> LIBS <targets...> [DISPLAY none|offscreen|xvfb]
#             [BROWSER])
#
# Builds one GoogleTest executable and registers it with CTest.
#   none      - no windowing at all (default)
#   offscreen - Qt widgets painted with QT_QPA_PLATFORM=offscreen
#   xvfb      - a real X server from xvfb-run (needed by the browser); these tests share one
#               lock so that xvfb-run never races for a display number
# BROWSER marks a test that runs Qt WebEngine (in-process or in a client it starts): it carries the
# label "browser", and the sanitizer build runs it without leak checks (cmake/QlSanitize.cmake).
function(ql_add_test)
    cmake_parse_arguments(T "BROWSER" "NAME;DISPLAY" "SOURCES;LIBS" ${ARGN})
    if(NOT T_DISPLAY)
        set(T_DISPLAY none)
    endif()
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${T_NAME} PRIVATE
        QL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QL_BINARY_DIR="${PROJECT_BINARY_DIR}")
    if(T_DISPLAY STREQUAL "xvfb")
        add_test(NAME ${T_NAME}
                 COMMAND xvfb-run -a -s "-screen 0 1600x1200x24" $<TARGET_FILE:${T_NAME}>)
        set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK xvfb
                             ENVIRONMENT "QTWEBENGINE_DISABLE_SANDBOX=1")
    else()
        add_test(NAME ${T_NAME} COMMAND ${T_NAME})
        if(T_DISPLAY STREQUAL "offscreen")
            set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
        endif()
    endif()
    if(T_BROWSER)
        set_tests_properties(${T_NAME} PROPERTIES LABELS browser)
    endif()
    ql_finish_folder_tests_later()
endfunction()

# Gives every test of the current folder its time limit and, in the sanitizer build, the sanitizer
# options (cmake/QlSanitize.cmake).
function(ql_finish_folder_tests)
    get_property(tests DIRECTORY PROPERTY TESTS)
    foreach(test ${tests})
        get_test_property(${test} TIMEOUT limit)
        if(NOT limit)
            set(limit ${QL_TEST_TIME_LIMIT})
        endif()
        math(EXPR limit "${limit} * ${QL_TEST_SLOWDOWN_FACTOR}")
        set_tests_properties(${test} PROPERTIES TIMEOUT ${limit})
    endforeach()
    ql_sanitize_folder_tests()
endfunction()

# Arranges ql_finish_folder_tests to run once at the end of the current folder. ql_add_test calls
# it; a folder that registers tests with plain add_test only calls it itself.
function(ql_finish_folder_tests_later)
    get_property(deferred DIRECTORY PROPERTY QL_TESTS_DEFERRED)
    if(NOT deferred)
        set_property(DIRECTORY PROPERTY QL_TESTS_DEFERRED TRUE)
        cmake_language(DEFER CALL ql_finish_folder_tests)
    endif()
endfunction()
