# Build rules shared by every deliverable of the suite.
#
# Each deliverable links its own static copies of qel and the kestravon libraries. Those copies
# must stay private to it: symbols hidden, the static archives' symbols excluded from the dynamic
# table, and references bound inside the library, so that two deliverables in one process never
# share a logger registry or any other static state by accident.

set(KESTRAVON_LINK_ISOLATION -Wl,--exclude-libs,ALL -Wl,-Bsymbolic)

# The sanitizer's options for the tests: the suppressions of the known library reports, and
# under ThreadSanitizer those of the run (KESTRAVON_TSAN_OPTIONS, such as
# log_path=/tmp/tsan/report to keep the reports of the programs a test starts, whose standard
# error it may not show).
set(KESTRAVON_TSAN_OPTIONS "" CACHE STRING "More ThreadSanitizer options for the tests")
set(KESTRAVON_SANITIZER_OPTIONS)
set(suppressions ${PROJECT_SOURCE_DIR}/tests/sanitizer)
if(KESTRAVON_SANITIZE STREQUAL "address")
    # Some tests preload a shim (a stepped clock) into the programs they start, so the
    # sanitizer's runtime is not the first library there.
    set(KESTRAVON_SANITIZER_OPTIONS
        "LSAN_OPTIONS=suppressions=${suppressions}/lsan.supp:print_suppressions=0"
        "ASAN_OPTIONS=verify_asan_link_order=0")
elseif(KESTRAVON_SANITIZE STREQUAL "thread")
    set(KESTRAVON_SANITIZER_OPTIONS
        "TSAN_OPTIONS=suppressions=${suppressions}/tsan.supp:print_suppressions=0")
    if(KESTRAVON_TSAN_OPTIONS)
        set(KESTRAVON_SANITIZER_OPTIONS "${KESTRAVON_SANITIZER_OPTIONS}:${KESTRAVON_TSAN_OPTIONS}")
    endif()
endif()

# kestravon_library(<target> SOURCES ... [LIBS ...] [NO_INSTALL]
#                   [VERSION_SCRIPT file | EXPORT_TABLE config|device|telvo|client
#                    [EXTRA_EXPORTS names...] [LEAVE_OUT names...]])
# A shared library whose only exports are the names its version script lists, each of which it
# must define. EXPORT_TABLE
# writes that script from the library's export table in bindings/ (the header its loader uses),
# plus the extra names, minus those left out.
function(kestravon_library target)
    cmake_parse_arguments(ARG "NO_INSTALL" "VERSION_SCRIPT;EXPORT_TABLE"
                          "SOURCES;LIBS;EXTRA_EXPORTS;LEAVE_OUT" ${ARGN})
    add_library(${target} SHARED ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS})
    target_link_options(${target} PRIVATE ${KESTRAVON_LINK_ISOLATION} -Wl,--no-undefined)
    set(script)
    if(ARG_EXPORT_TABLE)
        set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
        add_custom_command(OUTPUT ${script}
            COMMAND kestravon_exportscript ${ARG_EXPORT_TABLE} ${script} ${ARG_EXTRA_EXPORTS}
                    --leave-out ${ARG_LEAVE_OUT}
            DEPENDS kestravon_exportscript
            COMMENT "Writing the export list of ${target}"
            VERBATIM)
        target_sources(${target} PRIVATE ${script})
    elseif(ARG_VERSION_SCRIPT)
        get_filename_component(script ${ARG_VERSION_SCRIPT} ABSOLUTE)
    endif()
    if(script)
        # A listed name the library does not define fails the link.
        target_link_options(${target} PRIVATE -Wl,--version-script=${script}
                            -Wl,--no-undefined-version)
        set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
    endif()
    if(NOT ARG_NO_INSTALL)
        install(TARGETS ${target} LIBRARY DESTINATION .)
        set_property(GLOBAL APPEND PROPERTY KESTRAVON_INSTALLED_TARGETS ${target})
    endif()
endfunction()

# kestravon_program(<target> SOURCES ... [LIBS ...])
# A program of the suite; it is not linked with -rdynamic, so a library it loads cannot bind to it.
# Installed programs and libraries are listed in the global property KESTRAVON_INSTALLED_TARGETS,
# for the tests that install the suite.
function(kestravon_program target)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS})
    install(TARGETS ${target} RUNTIME DESTINATION .)
    set_property(GLOBAL APPEND PROPERTY KESTRAVON_INSTALLED_TARGETS ${target})
endfunction()

# kestravon_test(<target> SOURCES ... [LIBS ...] [TIMEOUT seconds] [SERIAL])
# A GoogleTest program registered with CTest (its main() makes the application object, unless
# the program has a main() of its own), one CTest entry per test case, each allowed
# 120 s unless a longer time is given. SERIAL: its tests run while no other test runs (timing
# tests with tight upper bounds). Each entry is labelled with its folder below tests/, so that
# one part of the tree can be run alone (ctest -L qel).
function(kestravon_test target)
    cmake_parse_arguments(ARG "SERIAL" "TIMEOUT" "SOURCES;LIBS;RUNNER" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest kestravon_test_main)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
    string(REGEX REPLACE "/.*" "" folder "${folder}")
    set(properties TIMEOUT ${ARG_TIMEOUT} LABELS ${folder})
    if(ARG_SERIAL)
        list(APPEND properties RUN_SERIAL TRUE)
    endif()
    # The suppressions reach the test, the programs it starts and the listing of its cases at
    # discovery, which runs before any test property applies.
    # RUNNER: a command the program is started through (a namespace of its own, say).
    set(emulator ${ARG_RUNNER})
    if(KESTRAVON_SANITIZER_OPTIONS)
        list(APPEND emulator env ${KESTRAVON_SANITIZER_OPTIONS})
    endif()
    if(emulator)
        set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${emulator})
    endif()
    # The test's own name, never its parameter's printed bytes (those change between builds).
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30 NO_PRETTY_VALUES
                         PROPERTIES ${properties})
endfunction()

# kestravon_sandboxed_test(<name> <target> <gtest filter> [SERIAL])
# Cases of a test program run again with the service programs they start fenced in as their
# systemd units fence them (tests/support/kestravon_unit_sandbox): the units' hardening leaves
# the features those cases check working.
function(kestravon_sandboxed_test name target filter)
    cmake_parse_arguments(ARG "SERIAL" "" "" ${ARGN})
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
    string(REGEX REPLACE "/.*" "" folder "${folder}")
    add_test(NAME Sandboxed.${name} COMMAND ${target} --gtest_filter=${filter})
    set_tests_properties(Sandboxed.${name} PROPERTIES
        ENVIRONMENT "KESTRAVON_TEST_SANDBOX=$<TARGET_FILE:kestravon_unit_sandbox>"
        LABELS ${folder} TIMEOUT 300)
    if(ARG_SERIAL)
        set_tests_properties(Sandboxed.${name} PROPERTIES RUN_SERIAL TRUE)
    endif()
    add_dependencies(${target} kestravon_unit_sandbox)
endfunction()
