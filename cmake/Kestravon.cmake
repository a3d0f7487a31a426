# Build rules shared by every deliverable of the suite.
#
# Each deliverable links its own static copies of qel and the kestravon libraries. Those copies
# must stay private to it: symbols hidden, the static archives' symbols excluded from the dynamic
# table, and references bound inside the library, so that two deliverables in one process never
# share a logger registry or any other static state by accident.

set(KESTRAVON_LINK_ISOLATION -Wl,--exclude-libs,ALL -Wl,-Bsymbolic)

# kestravon_library(<target> SOURCES ... [LIBS ...] [VERSION_SCRIPT file] [NO_INSTALL])
# A shared library whose only exports are the names its version script lists.
function(kestravon_library target)
    cmake_parse_arguments(ARG "NO_INSTALL" "VERSION_SCRIPT" "SOURCES;LIBS" ${ARGN})
    add_library(${target} SHARED ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS})
    target_link_options(${target} PRIVATE ${KESTRAVON_LINK_ISOLATION} -Wl,--no-undefined)
    if(ARG_VERSION_SCRIPT)
        get_filename_component(script ${ARG_VERSION_SCRIPT} ABSOLUTE)
        target_link_options(${target} PRIVATE -Wl,--version-script=${script})
        set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
    endif()
    if(NOT ARG_NO_INSTALL)
        install(TARGETS ${target} LIBRARY DESTINATION .)
    endif()
endfunction()

# kestravon_program(<target> SOURCES ... [LIBS ...])
# A program of the suite; it is not linked with -rdynamic, so a library it loads cannot bind to it.
function(kestravon_program target)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS})
    install(TARGETS ${target} RUNTIME DESTINATION .)
endfunction()

# kestravon_test(<target> SOURCES ... [LIBS ...])
# A GoogleTest program registered with CTest, one CTest entry per test case.
function(kestravon_test target)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
                         PROPERTIES TIMEOUT 120)
endfunction()
