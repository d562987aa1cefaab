# Warnings and sanitizers for project code only (third-party headers come in as SYSTEM).
add_library(velmora_options INTERFACE)
target_compile_options(velmora_options INTERFACE -Wall -Wextra -Wpedantic)
# Warnings stop the project's own builds (scripts/setup turns this on), where the compilers are
# known. A plain cmake build may meet another compiler version's new or false reports: it warns
# and goes on.
option(VELMORA_WERROR "Treat warnings in project code as errors" OFF)
if(VELMORA_WERROR)
    target_compile_options(velmora_options INTERFACE -Werror)
endif()
# Objects come from a compile cache shared by every clone: their debug information and __FILE__ name
# sources relative to the checkout, so a sanitizer trace points into the clone that ran it.
target_compile_options(velmora_options INTERFACE -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)

# lld links the large sanitizer test binaries several times faster than the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld VELMORA_HAVE_LLD)
if(VELMORA_HAVE_LLD)
    target_link_options(velmora_options INTERFACE -fuse-ld=lld)
endif()
set(velmora_test_code $<BOOL:$<TARGET_PROPERTY:VELMORA_TEST_CODE>>)
if(VELMORA_SANITIZE STREQUAL "address")
    # Test sources get AddressSanitizer only: the undefined-behaviour checks stay on every library
    # and program, where they matter, and leaving them off the test code halves its compile time.
    # Test code is compiled unoptimised (a later -O wins over the build's -O1): it is more than half
    # of the compile, and optimising it took twice as long for a small part of the tests' time.
    target_compile_options(velmora_options INTERFACE -fno-omit-frame-pointer
        $<IF:${velmora_test_code},-fsanitize=address,-fsanitize=address$<COMMA>undefined>
        $<$<NOT:${velmora_test_code}>:-fno-sanitize-recover=undefined>
        $<${velmora_test_code}:-O0>)
    target_link_options(velmora_options INTERFACE -fsanitize=address,undefined)
elseif(VELMORA_SANITIZE STREQUAL "thread")
    # Test code is compiled unoptimised here too (a fifth less of its compile time); every access it
    # makes is still seen. The tests that loop long over parsers in test code are left to the
    # AddressSanitizer run (scripts/test).
    target_compile_options(velmora_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer
        $<${velmora_test_code}:-O0>)
    target_link_options(velmora_options INTERFACE -fsanitize=thread)
endif()
if(VELMORA_FUZZ)
    # Undefined behaviour ends the run like a crash, so that the fuzzer keeps the input.
    target_compile_options(velmora_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                                                     -fno-sanitize-recover=all)
    target_link_options(velmora_options INTERFACE -fsanitize=address,undefined)
endif()

# Thin archives: a static library only lists its objects instead of copying them, so touching one
# source no longer rewrites the whole (sanitizer-sized) library before the links.
foreach(lang C CXX)
    set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
    set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()

# velmora_library(<name> <folder-relative sources...>): one static library per folder.
# Precompiled headers: the standard headers most sources include (and GoogleTest for the tests) are
# parsed once per build instead of once per source. A clang precompiled header holds the build
# folder's absolute path, and the compile cache hashes it, so no object that reads one could ever be
# reused by a clone in another folder (CI): the clang builds go without them by default.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(velmora_pch_default OFF)
else()
    set(velmora_pch_default ON)
endif()
option(VELMORA_PCH "Precompiled headers for the libraries and tests" ${velmora_pch_default})
if(VELMORA_PCH)
    add_library(velmora_std_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/pch_anchor.cpp)
    target_link_libraries(velmora_std_pch PRIVATE velmora_options Threads::Threads)
    target_precompile_headers(velmora_std_pch PRIVATE
        <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <deque> <functional> <map>
        <memory> <mutex> <optional> <set> <string> <string_view> <thread> <vector>)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        # Without its build time stamped into it, a rebuilt header leaves the compile cache's entries valid.
        target_compile_options(velmora_options INTERFACE "SHELL:-Xclang -fno-pch-timestamp")
    endif()
endif()

# With VELMORA_SHARED_LIBRARIES (the sanitizer builds) the libraries are shared objects: a changed
# source relinks its own library only, never the programs and test executables that load it.
option(VELMORA_SHARED_LIBRARIES "Build the libraries as shared objects" OFF)
if(VELMORA_SHARED_LIBRARIES)
    set(velmora_library_kind SHARED)
    set(CMAKE_LINK_DEPENDS_NO_SHARED ON)
    if(TARGET velmora_std_pch)
        set_property(TARGET velmora_std_pch PROPERTY POSITION_INDEPENDENT_CODE ON)
    endif()
else()
    set(velmora_library_kind STATIC)
endif()

# Unity batches: the sources of each library, program and test executable compile a few at a time,
# so the headers they share (the standard library's, the project's own) are parsed once per batch
# instead of once per source. The batch files name their sources relative to the source root
# (CMake's own unity files hold absolute paths, which no clone in another folder could find in the
# compile cache). The sources of one target share a namespace in a batch: internal (unnamed
# namespace, static) names must differ between them. A source that cannot share a batch keeps its
# own unit with the source property SKIP_UNITY_BUILD_INCLUSION; so do generated sources and sources
# with compile definitions of their own.
option(VELMORA_UNITY "Compile the sources of each target in batches" ON)
set(VELMORA_UNITY_BATCH 8 CACHE STRING "Sources per batch (0: one batch per target)")
# velmora_unity(<target>): puts the target's sources into batches. Call it once every source is
# added (velmora_library defers it to the end of the folder's CMakeLists.txt).
function(velmora_unity target)
    if(NOT VELMORA_UNITY)
        return()
    endif()
    get_target_property(all ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    set(batched "")
    set(kept "")
    foreach(src IN LISTS all)
        set(path ${src})
        if(NOT IS_ABSOLUTE ${path})
            set(path ${dir}/${src})
        endif()
        get_source_file_property(skip ${src} SKIP_UNITY_BUILD_INCLUSION)
        get_source_file_property(defines ${src} COMPILE_DEFINITIONS)
        get_source_file_property(generated ${src} GENERATED)
        # Only sources of the source tree (a build folder may lie inside it).
        string(FIND "${path}" "${PROJECT_SOURCE_DIR}/" in_source)
        string(FIND "${path}" "${PROJECT_BINARY_DIR}/" in_build)
        if(path MATCHES "\\.cpp$" AND in_source EQUAL 0 AND NOT in_build EQUAL 0 AND NOT skip AND NOT defines
           AND NOT generated)
            list(APPEND batched ${path})
        else()
            list(APPEND kept ${src})
        endif()
    endforeach()
    list(LENGTH batched total)
    if(total LESS 2)
        return()
    endif()
    set(size ${VELMORA_UNITY_BATCH})
    if(size LESS_EQUAL 0)
        set(size ${total})
    endif()
    set(batch "")
    set(count 0)
    set(done 0)
    set(index 0)
    foreach(src IN LISTS batched)
        file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
        string(APPEND batch "#include \"${rel}\"\n")
        math(EXPR count "${count} + 1")
        math(EXPR done "${done} + 1")
        if(count EQUAL size OR done EQUAL total)
            if(count EQUAL 1)
                # A last batch of one source is that source itself.
                list(APPEND kept ${src})
            else()
                set(out ${PROJECT_BINARY_DIR}/unity/${target}_${index}.cpp)
                file(CONFIGURE OUTPUT ${out} CONTENT "${batch}" @ONLY)
                list(APPEND kept ${out})
            endif()
            set(batch "")
            set(count 0)
            math(EXPR index "${index} + 1")
        endif()
    endforeach()
    set_property(TARGET ${target} PROPERTY SOURCES ${kept})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

function(velmora_library name)
    add_library(${name} ${velmora_library_kind} ${ARGN})
    target_link_libraries(${name} PUBLIC velmora_options Threads::Threads)
    if(VELMORA_PCH)
        target_precompile_headers(${name} REUSE_FROM velmora_std_pch)
    endif()
    # A deferred call reads its arguments when it runs: the name goes in now.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL velmora_unity [[${name}]])")
endfunction()

# velmora_test(<name> SOURCES ... LIBS ... [SHARDS n] [COST seconds]): one gtest executable per
# library. ctest runs it as n shards (whole processes, gtest's own sharding) rather than one process
# per test: starting a large sanitizer binary a few hundred times cost more than the tests themselves.
# A failing shard prints the names of the failing tests. COST, about what one shard takes on the
# AddressSanitizer build, lets ctest start the longest first in a build folder that has run no tests
# yet (a fresh clone, CI); without it they start in the order they are listed and the longest end
# alone on one core.
# The longest a test executable (or one of its shards) may run before it counts as hung: the
# longest (daemon_tests, in one process) took 14 minutes on a heavily oversubscribed machine (load 25
# on 8 cores) under AddressSanitizer, about four on two quiet cores; it now runs as three shards, so no
# shard comes near the limit on a busy machine.
set(VELMORA_TEST_TIME_LIMIT 1200 CACHE STRING "Seconds a test executable may run before it counts as hung")
function(velmora_test name)
    cmake_parse_arguments(T "" "SHARDS;COST" "SOURCES;LIBS" ${ARGN})
    if(NOT T_SHARDS)
        set(T_SHARDS 1)
    endif()
    add_executable(${name} ${T_SOURCES})
    velmora_unity(${name})
    if(VELMORA_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # gcc takes every source a batch includes for a header, so a test of a fixture in an unnamed
        # namespace looks like a one-definition hazard across units. Each source still lands in
        # exactly one unit, so the warning cannot apply to these batches.
        target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
    endif()
    set_target_properties(${name} PROPERTIES VELMORA_TEST_CODE ON)
    # Tests find the build's bundle folders as the programs do.
    add_dependencies(${name} bundle-folders)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main velmora_options)
    if(VELMORA_PCH)
        target_precompile_headers(${name} PRIVATE
            <gtest/gtest.h> <string> <vector> <memory> <map> <functional> <thread> <mutex> <atomic> <chrono>
            <filesystem>)
    endif()
    find_program(VELMORA_DBUS_RUN_SESSION dbus-run-session)
    set(VELMORA_OWN_BUS)
    if(VELMORA_DBUS_RUN_SESSION)
        set(VELMORA_OWN_BUS ${VELMORA_DBUS_RUN_SESSION} --)
    endif()
    math(EXPR last "${T_SHARDS} - 1")
    foreach(i RANGE ${last})
        set(test_name ${name})
        if(T_SHARDS GREATER 1)
            set(test_name ${name}_${i})
        endif()
        # Each run is bounded by tests/run-bounded, which prints the threads' stacks of a test that
        # hangs and ends it with everything it started; ctest's own limit only stands behind it. Each
        # run leaves its report, with the reasons of the tests that skipped, in test-reports/.
        # Each run also gets a session bus of its own when dbus-run-session is there: what one test
        # executable posts on the bus (a flood of device notifications, a remote arriving) never
        # reaches another that runs beside it.
        add_test(NAME ${test_name}
                 COMMAND ${VELMORA_OWN_BUS} ${PROJECT_SOURCE_DIR}/tests/run-bounded ${VELMORA_TEST_TIME_LIMIT} $<TARGET_FILE:${name}>
                         --gtest_brief=1 --gtest_output=xml:${PROJECT_BINARY_DIR}/test-reports/${test_name}.xml)
        math(EXPR ctest_limit "${VELMORA_TEST_TIME_LIMIT} + 300")
        set_tests_properties(${test_name} PROPERTIES TIMEOUT ${ctest_limit} ENVIRONMENT
            "VELMORA_TEST=1;GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${i}")
        if(T_COST)
            set_tests_properties(${test_name} PROPERTIES COST ${T_COST})
        endif()
    endforeach()
endfunction()
