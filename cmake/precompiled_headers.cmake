# Precompiled headers: the standard library and the heavy third-party headers
# (fmt, and for the tests GoogleTest, cpp-httplib and simdjson) are compiled
# once per group of targets instead of once per source file.
#
#   orvansync_precompile_headers(GROUP target...)
#
# A group's headers are compiled once, by its host target or else by a target
# of its own whose compile flags are those of the group's third-party
# libraries alone, and the other targets of the group reuse them. GCC takes a
# precompiled header only when every macro it looked at is defined alike (the
# definitions of simdjson, -pthread's _REENTRANT), and no macro the host
# defines may be missing from a target that reuses it: a target whose flags
# differ there fails with "-Werror=invalid-pch" rather than silently parsing
# everything again.
#
# Only headers from outside the project go in, so a change to one of ours never
# rebuilds a group. Whether each file includes what it uses is checked by a
# build with ORVANSYNC_PRECOMPILE_HEADERS=OFF and ORVANSYNC_UNITY_BUILD=OFF.

option(ORVANSYNC_PRECOMPILE_HEADERS "Compile the heavy third-party headers once per group of targets" ON)

set(orvansync_pch_standard
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring>
  <ctime> <expected> <functional> <map> <memory> <mutex> <optional> <set> <string>
  <string_view> <thread> <tuple> <unordered_map> <utility> <variant> <vector>)

# The job's libraries and programs.
set(orvansync_pch_library_headers ${orvansync_pch_standard} <fmt/format.h>)
set(orvansync_pch_library_links fmt::fmt)
# The tests, whose flags orvansync_test_flags makes alike; the helpers they
# share have nothing but those.
set(orvansync_pch_tests_headers ${orvansync_pch_standard} <filesystem> <fmt/format.h>
  <simdjson.h> <httplib.h> <gtest/gtest.h> <gmock/gmock.h>)
set(orvansync_pch_tests_host orvansync_test_support)

function(orvansync_precompile_headers group)
  if(NOT ORVANSYNC_PRECOMPILE_HEADERS)
    return()
  endif()
  if(NOT DEFINED orvansync_pch_${group}_headers)
    message(FATAL_ERROR "orvansync_precompile_headers: unknown group ${group}")
  endif()
  if(DEFINED orvansync_pch_${group}_host)
    set(host ${orvansync_pch_${group}_host})
  else()
    set(host orvansync_pch_${group})
    if(NOT TARGET ${host})
      set(stub ${PROJECT_BINARY_DIR}/precompiled_headers/${group}.cpp)
      file(CONFIGURE OUTPUT ${stub} CONTENT "// Builds the precompiled headers of the group ${group}.\n")
      add_library(${host} OBJECT ${stub})
      set_target_properties(${host} PROPERTIES UNITY_BUILD OFF)
      target_link_libraries(${host} PRIVATE ${orvansync_pch_${group}_links})
    endif()
  endif()
  get_target_property(host_headers ${host} PRECOMPILE_HEADERS)
  if(NOT host_headers)
    target_precompile_headers(${host} PRIVATE ${orvansync_pch_${group}_headers})
  endif()
  foreach(target IN LISTS ARGN)
    if(NOT target STREQUAL host)
      target_precompile_headers(${target} REUSE_FROM ${host})
    endif()
  endforeach()
endfunction()
