# Warnings and sanitizers for project code only (third-party headers come in as SYSTEM).
add_library(velmora_options INTERFACE)
target_compile_options(velmora_options INTERFACE -Wall -Wextra -Wpedantic -Werror)
if(VELMORA_SANITIZE STREQUAL "address")
    target_compile_options(velmora_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                     -fno-sanitize-recover=undefined)
    target_link_options(velmora_options INTERFACE -fsanitize=address,undefined)
elseif(VELMORA_SANITIZE STREQUAL "thread")
    target_compile_options(velmora_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(velmora_options INTERFACE -fsanitize=thread)
endif()
if(VELMORA_FUZZ)
    target_compile_options(velmora_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined)
    target_link_options(velmora_options INTERFACE -fsanitize=address,undefined)
endif()

# velmora_library(<name> <folder-relative sources...>): one static library per folder.
function(velmora_library name)
    add_library(${name} STATIC ${ARGN})
    target_link_libraries(${name} PUBLIC velmora_options Threads::Threads)
endfunction()

# velmora_test(<name> SOURCES ... LIBS ...): one gtest executable per library.
function(velmora_test name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main velmora_options)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ENVIRONMENT "VELMORA_TEST=1")
endfunction()

# GCC 12 reports false array-bounds, stringop and restrict errors inside the standard library (vector
# insert, string concatenation) at -O2/-O3; optimised builds drop them (Debug builds keep them).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(velmora_options INTERFACE
        $<$<NOT:$<CONFIG:Debug>>:-Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread -Wno-restrict>)
endif()
