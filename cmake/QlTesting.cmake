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
    ql_sanitize_folder_tests_later()
endfunction()
