# Shared build settings and the helpers every folder uses:
#   zeph_module(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])  -> static library zeph::<name>
#   zeph_test(<name> SOURCES ... [DEPS ...])                        -> GoogleTest binary under CTest
#   zeph_fuzzer(<name> SOURCES ... [DEPS ...] [SECONDS n])          -> libFuzzer target, run for n s by CTest
#   zeph_add_subdirectories()                                        -> every subfolder with a CMakeLists.txt

add_library(zeph_build_flags INTERFACE)
target_compile_options(zeph_build_flags INTERFACE
  -Wall -Wextra -Wpedantic $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local> -Wnon-virtual-dtor -Wno-missing-field-initializers
  $<$<BOOL:${ZEPH_WERROR}>:-Werror>)
# Boost headers are consumed as system headers; keep Asio lean and exception-free at our boundary.
target_compile_definitions(zeph_build_flags INTERFACE
  BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_DISABLE_BOOST_REGEX)

if(ZEPH_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(ZEPH_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZEPH_FUZZ needs clang (libFuzzer)")
  endif()
  # clang 14 cannot emit coroutines under -fsanitize=function ("Cannot represent a difference
  # across sections"), so that one check of UBSan is left out here.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(fuzzers)
endif()

set(ZEPH_SRC_DIR ${PROJECT_SOURCE_DIR}/src)

function(zeph_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(zeph_${name} STATIC ${M_SOURCES})
  add_library(zeph::${name} ALIAS zeph_${name})
  target_include_directories(zeph_${name} PUBLIC ${ZEPH_SRC_DIR})
  target_link_libraries(zeph_${name} PUBLIC ${M_DEPS} PRIVATE zeph_build_flags ${M_PRIVATE_DEPS})
  if(ZEPH_FUZZ)
    # Only what a fuzzer needs is built in the fuzz tree.
    set_target_properties(zeph_${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endfunction()

function(zeph_test name)
  if(ZEPH_FUZZ)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main zeph_build_flags)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()

function(zeph_fuzzer name)
  if(NOT ZEPH_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "SECONDS" "SOURCES;DEPS" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS 20)
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_DEPS} zeph_build_flags)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${name})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME fuzz.${name}
    COMMAND ${name} -max_total_time=${F_SECONDS} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 ${corpus})
  set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 300 LABELS fuzz)
endfunction()

# Adds every immediate subfolder that has a CMakeLists.txt, in name order, so that a new
# module is one new folder and no shared list to edit.
function(zeph_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
