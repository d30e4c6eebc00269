# Precompiled headers, each parsed once per build instead of once per source:
#
#   fennimar_pch   the standard library and Qt's core, GUI and widget headers,
#                  for every library and program that links Qt, itself or
#                  through a library (clang only: it takes one header for
#                  targets whose Qt modules, and so whose QT_*_LIB
#                  definitions, differ)
#   fennimar_pch_std  the standard library, for the others (clang only)
#   test_pch       GoogleTest, GoogleMock and the standard library, for the
#                  test programs (suite_test, tests/) that do not link Qt
#   test_pch_qt    the same and Qt's headers, for those that do (clang only)
#
# A Qt source spends most of its compile time in Qt's headers. Each header and
# its users are compiled with -fPIC, so that one header fits libraries and
# programs alike; the test headers with the test programs' optimization
# (FENNIMAR_TEST_OPTIMIZATION), which a header and its users must share.
option(FENNIMAR_PCH "Precompile the standard and Qt headers once for the suite's Qt code" ON)

set(FENNIMAR_PCH_STD_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstdio> <cstdlib>
  <cstring> <exception> <filesystem> <fstream> <functional> <map> <memory>
  <mutex> <optional> <sstream> <stdexcept> <string> <string_view> <system_error>
  <thread> <utility> <vector>)
set(FENNIMAR_PCH_QT_HEADERS <QtCore> <QtGui> <QtWidgets>)

function(fennimar_targets_under dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    fennimar_targets_under(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Whether a target links Qt, itself or through the libraries it links.
function(fennimar_links_qt target out)
  get_property(known GLOBAL PROPERTY FENNIMAR_LINKS_QT_${target} SET)
  if(known)
    get_property(result GLOBAL PROPERTY FENNIMAR_LINKS_QT_${target})
    set(${out} ${result} PARENT_SCOPE)
    return()
  endif()
  set(result OFF)
  set(links "")
  get_target_property(imported ${target} IMPORTED)
  if(NOT imported)
    get_target_property(direct ${target} LINK_LIBRARIES)
    if(direct)
      list(APPEND links ${direct})
    endif()
  endif()
  get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
  if(interface)
    list(APPEND links ${interface})
  endif()
  foreach(link ${links})
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
    if(link MATCHES "^Qt6::")
      set(result ON)
      break()
    endif()
    if(TARGET ${link} AND NOT link MATCHES "::")
      fennimar_links_qt(${link} sub)
      if(sub)
        set(result ON)
        break()
      endif()
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY FENNIMAR_LINKS_QT_${target} ${result})
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# A header owner: a small library that compiles one empty source with it.
function(fennimar_pch_owner name)
  cmake_parse_arguments(P "" "" "LIBS;OPTIONS;HEADERS" ${ARGN})
  add_library(${name} STATIC ${PROJECT_SOURCE_DIR}/cmake/pch_host.cpp)
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  target_compile_options(${name} PRIVATE -fPIC ${P_OPTIONS})
  target_precompile_headers(${name} PRIVATE ${P_HEADERS})
  if(CMAKE_CXX_COMPILER_LAUNCHER AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # What ccache needs to cache a compilation that uses the header.
    target_compile_options(${name} PRIVATE -Xclang -fno-pch-timestamp)
  endif()
endfunction()

function(fennimar_use_pch target owner)
  target_precompile_headers(${target} REUSE_FROM ${owner})
  target_compile_options(${target} PRIVATE -fPIC)
  # The header's include folders, which its users must see as it did.
  target_include_directories(${target} SYSTEM PRIVATE
    $<TARGET_PROPERTY:${owner},INCLUDE_DIRECTORIES>)
  if(CMAKE_CXX_COMPILER_LAUNCHER AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fpch-preprocess)
  endif()
endfunction()

function(fennimar_use_precompiled_headers)
  set(clang OFF)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(clang ON)
  endif()
  set(suite_pch OFF)
  if(FENNIMAR_PCH AND clang)
    set(suite_pch ON)
  endif()
  set(test_pch_qt OFF)
  if(FENNIMAR_TEST_PCH AND clang)
    set(test_pch_qt ON)
  endif()
  if(suite_pch OR test_pch_qt)
    find_package(Qt6 REQUIRED COMPONENTS Widgets)
  endif()
  if(suite_pch)
    fennimar_pch_owner(fennimar_pch LIBS Qt6::Widgets
      HEADERS ${FENNIMAR_PCH_STD_HEADERS} ${FENNIMAR_PCH_QT_HEADERS})
    fennimar_pch_owner(fennimar_pch_std HEADERS ${FENNIMAR_PCH_STD_HEADERS})
  endif()
  if(FENNIMAR_TEST_PCH)
    fennimar_pch_owner(test_pch LIBS GTest::gtest GTest::gmock
      OPTIONS ${FENNIMAR_TEST_OPTIMIZATION}
      HEADERS <gtest/gtest.h> <gmock/gmock.h> ${FENNIMAR_PCH_STD_HEADERS})
  endif()
  if(test_pch_qt)
    fennimar_pch_owner(test_pch_qt LIBS GTest::gtest GTest::gmock Qt6::Widgets
      OPTIONS ${FENNIMAR_TEST_OPTIMIZATION}
      HEADERS <gtest/gtest.h> <gmock/gmock.h> ${FENNIMAR_PCH_STD_HEADERS}
              ${FENNIMAR_PCH_QT_HEADERS})
  endif()

  fennimar_targets_under(${PROJECT_SOURCE_DIR} targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(target MATCHES "^(fennimar_pch|fennimar_pch_std|test_pch|test_pch_qt)$"
       OR NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(test_program ${target} FENNIMAR_TEST_PROGRAM)
    if(test_program)
      if(NOT FENNIMAR_TEST_PCH)
        continue()
      endif()
      set(owner test_pch)
      if(test_pch_qt)
        fennimar_links_qt(${target} qt)
        if(qt)
          set(owner test_pch_qt)
        endif()
      endif()
      fennimar_use_pch(${target} ${owner})
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # g++ 12 inlines std::string differently behind a precompiled header
        # and then warns of a memcpy past a short string's buffer that cannot
        # happen (its known -Warray-bounds and -Wstringop-overflow/-overread
        # false positives on string concatenation); the same sources compile
        # without them when the headers are parsed as usual.
        target_compile_options(${target} PRIVATE -Wno-array-bounds
          -Wno-stringop-overflow -Wno-stringop-overread)
      endif()
      continue()
    endif()
    # The suite's code, and the tests' helpers, fuzz targets and crash
    # children (compiled as the suite is).
    if(NOT suite_pch)
      continue()
    endif()
    # A target with its own symbol visibility cannot take a header.
    get_target_property(visibility ${target} CXX_VISIBILITY_PRESET)
    get_target_property(c_visibility ${target} C_VISIBILITY_PRESET)
    if(visibility OR c_visibility)
      continue()
    endif()
    # The headers are C++; C sources go without them.
    get_target_property(sources ${target} SOURCES)
    foreach(source ${sources})
      if(source MATCHES "\\.c$")
        set_source_files_properties(${source} TARGET_DIRECTORY ${target}
          PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
    # Qt's headers only where Qt is linked: they define words such as
    # "signals" and "emit" as macros.
    fennimar_links_qt(${target} qt)
    if(qt)
      fennimar_use_pch(${target} fennimar_pch)
    else()
      fennimar_use_pch(${target} fennimar_pch_std)
    endif()
  endforeach()
endfunction()
