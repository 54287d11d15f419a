# The Windows cross build brings its own GoogleTest and runs each test through Wine. (A Linux cross
# build finds the target's GoogleTest like any library; ctest runs its tests through the
# toolchain's emulator.)
if(CMAKE_CROSSCOMPILING AND WIN32 AND ORVANE_BUILD_TESTS)
    include(WineTesting)
endif()

# The threaded tests, which the TSan run builds alone (`cmake --build --preset tsan` builds this
# target): everything else would be built under ThreadSanitizer only to be left unrun.
if(ORVANE_BUILD_TESTS AND NOT TARGET threads_tests)
    add_custom_target(threads_tests)
endif()
# Marks a test program as threaded: the label "threads" and a place in threads_tests.
function(orvane_threads_test target)
    set_property(TEST ${target} APPEND PROPERTY LABELS threads)
    add_dependencies(threads_tests ${target})
endfunction()

# Every *_test.cpp in a test folder becomes its own GoogleTest program and one ctest entry.
# DEFINITIONS and DEPENDS let a test reach a program of the build (e.g. the path of `orvane`);
# EXCLUDE names tests (file names without .cpp) this build does not have the programs for.
# Files whose name contains "threads" also carry the label "threads", which the TSan run selects.
function(orvane_add_tests)
    cmake_parse_arguments(ARG "" "" "LIBS;DEFINITIONS;DEPENDS;EXCLUDE" ${ARGN})
    if(NOT TARGET GTest::gtest)
        find_package(GTest REQUIRED)
    endif()
    file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    get_filename_component(_dir ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    foreach(_src IN LISTS _sources)
        get_filename_component(_name ${_src} NAME_WE)
        if(_name IN_LIST ARG_EXCLUDE)
            continue()
        endif()
        set(_target ${_dir}_${_name})
        add_executable(${_target} ${_src})
        orvane_warnings(${_target})
        target_link_libraries(${_target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
        target_compile_definitions(${_target} PRIVATE ${ARG_DEFINITIONS})
        if(ARG_DEPENDS)
            add_dependencies(${_target} ${ARG_DEPENDS})
        endif()
        add_test(NAME ${_target} COMMAND ${_target})
        set_tests_properties(${_target} PROPERTIES LABELS ${_dir} TIMEOUT 300)
        if(_name MATCHES "threads")
            orvane_threads_test(${_target})
        endif()
        if(COMMAND orvane_emulated_test)
            orvane_emulated_test(${_target})
        endif()
    endforeach()
endfunction()
