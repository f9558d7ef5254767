# Shared build settings and the helpers every folder uses:
#   zeph_module(<name> [SOURCES ...] [DEPS ...] [PRIVATE_DEPS ...]) -> static library zeph::<name> (headers only without SOURCES)
#   zeph_test(<name> SOURCES ... [DEPS ...])                        -> GoogleTest binary under CTest
#   zeph_fuzzer(<name> SOURCES ... [DEPS ...] [SECONDS n])          -> libFuzzer target, run for n s by CTest
#   zeph_add_subdirectories()                                        -> every subfolder with a CMakeLists.txt
#   zeph_precompiled_headers()                                       -> the shared precompiled headers (after find_package)
#   zeph_layered(<target>)                                           -> a program of src/ held to the layering as modules are
#   zeph_write_layering(<file>)                                      -> each module's folder and declared modules, for the include check

add_library(zeph_build_flags INTERFACE)
target_compile_options(zeph_build_flags INTERFACE
  -Wall -Wextra -Wpedantic $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local> -Wnon-virtual-dtor -Wno-missing-field-initializers
  $<$<BOOL:${ZEPH_WERROR}>:-Werror>
  # GCC 12 at -O3 sees overlapping or oversized copies inside std::string's operator+ (GCC bugs
  # 105329 and 105651, mended in 13), so these three are off there.
  "$<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict;-Wno-stringop-overflow;-Wno-array-bounds>")
# A unity build (the presets') compiles a target's sources a few at a time as one file, which
# parses the heavy headers and emits their templates once per batch instead of once per file. g++
# then sees each file's anonymous-namespace types as if they came from a header
# (-Wsubobject-linkage), which does not apply to a source file.
if(CMAKE_UNITY_BUILD)
  target_compile_options(zeph_build_flags INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endif()
# -pthread everywhere (GTK's flags bring it to some targets), so that one precompiled header fits all.
target_compile_options(zeph_build_flags INTERFACE -pthread)
target_link_options(zeph_build_flags INTERFACE -pthread)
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

# The heavy library headers (Asio with coroutines, JSON, fmt, GoogleTest) are parsed once per
# build instead of once per source file: two precompiled headers, one for the modules and one for
# the tests, which every module and test target reuses. All of them build with the same flags, so
# one copy fits all. clang (the fuzz tree) refuses a header built with other macros, so it is g++ only.
# They hide a missing include, so the sanitizer preset builds without them (see CMakePresets.json).
set(ZEPH_USE_PCH OFF)
if(ZEPH_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(ZEPH_USE_PCH ON)
  # ccache caches a compile that uses a precompiled header only with this sloppiness.
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros
        ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
endif()

set(ZEPH_PCH_HEADERS
  <algorithm> <chrono> <filesystem> <functional> <map> <memory> <mutex> <optional> <string>
  <string_view> <thread> <vector>
  <boost/asio/any_io_executor.hpp> <boost/asio/as_tuple.hpp> <boost/asio/awaitable.hpp>
  <boost/asio/co_spawn.hpp> <boost/asio/detached.hpp> <boost/asio/experimental/awaitable_operators.hpp>
  <boost/asio/experimental/concurrent_channel.hpp> <boost/asio/io_context.hpp>
  <boost/asio/local/stream_protocol.hpp> <boost/asio/post.hpp> <boost/asio/steady_timer.hpp>
  <boost/asio/strand.hpp> <boost/asio/this_coro.hpp> <boost/asio/thread_pool.hpp>
  <boost/asio/use_awaitable.hpp> <boost/asio/write.hpp>
  <fmt/format.h> <nlohmann/json.hpp>)

function(zeph_precompiled_headers)
  if(NOT ZEPH_USE_PCH)
    return()
  endif()
  set(empty ${CMAKE_BINARY_DIR}/zeph_pch.cpp)
  file(CONFIGURE OUTPUT ${empty} CONTENT "// The translation unit the shared precompiled headers are built for.\n")
  add_library(zeph_pch OBJECT ${empty})
  target_link_libraries(zeph_pch PRIVATE zeph_build_flags fmt::fmt nlohmann_json::nlohmann_json Boost::headers)
  target_precompile_headers(zeph_pch PRIVATE ${ZEPH_PCH_HEADERS})
  add_library(zeph_test_pch OBJECT ${empty})
  target_link_libraries(zeph_test_pch PRIVATE zeph_build_flags fmt::fmt nlohmann_json::nlohmann_json Boost::headers
    GTest::gtest)
  target_precompile_headers(zeph_test_pch PRIVATE ${ZEPH_PCH_HEADERS} <regex> <gtest/gtest.h>)
endfunction()

function(zeph_use_pch target pch)
  if(ZEPH_USE_PCH)
    target_precompile_headers(${target} REUSE_FROM ${pch})
  endif()
endfunction()

function(zeph_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT M_SOURCES)
    # Headers only.
    add_library(zeph_${name} INTERFACE)
    add_library(zeph::${name} ALIAS zeph_${name})
    target_include_directories(zeph_${name} INTERFACE ${ZEPH_SRC_DIR})
    target_link_libraries(zeph_${name} INTERFACE ${M_DEPS})
    zeph_layered(zeph_${name})
    return()
  endif()
  add_library(zeph_${name} STATIC ${M_SOURCES})
  add_library(zeph::${name} ALIAS zeph_${name})
  target_include_directories(zeph_${name} PUBLIC ${ZEPH_SRC_DIR})
  target_link_libraries(zeph_${name} PUBLIC ${M_DEPS} PRIVATE zeph_build_flags ${M_PRIVATE_DEPS})
  zeph_use_pch(zeph_${name} zeph_pch)
  zeph_layered(zeph_${name})
  if(ZEPH_FUZZ)
    # Only what a fuzzer needs is built in the fuzz tree.
    set_target_properties(zeph_${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endfunction()

# LABELS say what the cases need (README, "Tests"): `unit` when none are given. Each CASES entry
# "<gtest filter>=<label>,<label>" gives the cases it matches those labels instead.
function(zeph_test name)
  if(ZEPH_FUZZ)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;DEPS;LABELS;CASES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main zeph_build_flags)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  zeph_use_pch(${name} zeph_test_pch)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  set(groups "")
  foreach(entry ${T_CASES})
    string(FIND "${entry}" "=" at)
    if(at LESS 1)
      message(FATAL_ERROR "zeph_test(${name}): CASES entry \"${entry}\" is not <gtest filter>=<labels>")
    endif()
    string(SUBSTRING "${entry}" 0 ${at} filter)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${entry}" ${at} -1 labels)
    string(REPLACE "," ";" labels "${labels}")
    list(LENGTH groups n)
    _zeph_test_group(${name} ${n} "${filter}" "${labels}" ${T_TIMEOUT})
    list(APPEND groups "${filter}")
  endforeach()
  set(rest "")
  if(groups)
    list(JOIN groups ":" rest)
    set(rest "-${rest}")
  endif()
  list(LENGTH groups n)
  _zeph_test_group(${name} ${n} "${rest}" "${T_LABELS}" ${T_TIMEOUT})
  # The optimized tree's part of `make test` (see optimized_tests).
  if("${T_LABELS};${T_CASES}" MATCHES "(^|[;=,])(optimized|ui)(,|;|$)")
    add_dependencies(optimized_tests ${name})
  endif()
endfunction()

# The cases of `name` that `filter` matches (all when empty), with their labels. The labels are
# set once the cases are known, when CTest starts: the discovery's own PROPERTIES cannot carry a
# list.
function(_zeph_test_group name n filter labels timeout)
  set(cases ${name}_cases_${n})
  set(filter_args "")
  if(filter)
    set(filter_args TEST_FILTER "${filter}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST ${filter_args} TEST_LIST ${cases}
    PROPERTIES TIMEOUT ${timeout})
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels_${n}.cmake)
  file(CONFIGURE OUTPUT ${script} CONTENT "if(${cases})\n  set_tests_properties(\${${cases}} PROPERTIES LABELS \"${labels}\")\nendif()\n" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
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

# The include check (scripts/include-check) holds every file of src/ to what its module declares:
# each target here is a module, or a program, whose folder is where it is made.
function(zeph_layered target)
  set_property(GLOBAL APPEND PROPERTY ZEPH_LAYERED ${target})
  set_property(TARGET ${target} PROPERTY ZEPH_FOLDER ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# The name the layering gives a linked item: `x` for zeph::x or zeph_x, the program's own name
# for a layered program; "" for anything else.
function(_zeph_layer_name item layered out)
  set(name "")
  if(item MATCHES "^\\$<LINK_ONLY:(.*)>$")
    set(item "${CMAKE_MATCH_1}")
  endif()
  if(TARGET ${item})
    get_target_property(real ${item} ALIASED_TARGET)
    if(real)
      set(item ${real})
    endif()
    if(item IN_LIST layered)
      string(REGEX REPLACE "^zeph_" "" name "${item}")
    endif()
  endif()
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

# Writes, once every folder is read, each layered target's folder under src/ and the modules it
# declares: `public` (what its users get too) and `all` (public and private).
function(zeph_write_layering file)
  get_property(layered GLOBAL PROPERTY ZEPH_LAYERED)
  set(entries "")
  foreach(target ${layered})
    get_target_property(folder ${target} ZEPH_FOLDER)
    file(RELATIVE_PATH folder ${ZEPH_SRC_DIR} ${folder})
    get_target_property(type ${target} TYPE)
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    if(NOT interface)
      set(interface "")
    endif()
    set(linked "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(linked ${target} LINK_LIBRARIES)
      if(NOT linked)
        set(linked "")
      endif()
    endif()
    set(public "")
    foreach(item ${interface})
      if(NOT item MATCHES "^\\$<LINK_ONLY:" AND NOT type STREQUAL "EXECUTABLE")
        _zeph_layer_name("${item}" "${layered}" name)
        if(name)
          list(APPEND public "\"${name}\"")
        endif()
      endif()
    endforeach()
    set(all ${public})
    foreach(item ${linked})
      _zeph_layer_name("${item}" "${layered}" name)
      if(name)
        list(APPEND all "\"${name}\"")
      endif()
    endforeach()
    list(REMOVE_DUPLICATES all)
    list(JOIN public ", " public)
    list(JOIN all ", " all)
    string(REGEX REPLACE "^zeph_" "" self "${target}")
    list(APPEND entries "    \"${self}\": {\"dir\": \"${folder}\", \"public\": [${public}], \"all\": [${all}]}")
  endforeach()
  list(JOIN entries ",\n" entries)
  file(CONFIGURE OUTPUT ${file} CONTENT "{\"modules\": {\n${entries}\n}}\n")
endfunction()
