# Shared build helpers. A module folder holds its sources and headers, and a
# tests/ folder: *_test.cpp files form the module's unit test program,
# *_itest.cpp files its integration test program (those start a real server
# or peer). Globbing keeps adding a file a one-step change.

# nimbra_unity(TARGET): under NIMBRA_UNITY the target compiles its files in
# batches of NIMBRA_UNITY_BATCH (a file that cannot share a batch carries
# SKIP_UNITY_BUILD_INCLUSION, with the reason beside it).
function(nimbra_unity target)
  if(NIMBRA_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${NIMBRA_UNITY_BATCH})
    # A class in a file's anonymous namespace, used by one of the file's
    # classes (a test's fixture, a member), is as private as before; GCC
    # only warns because the file is now an included one.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

# nimbra_module(NAME [DEPS lib...]): one static library of the folder's
# sources, linked publicly to DEPS; with libFuzzer's coverage under
# NIMBRA_FUZZ.
function(nimbra_module name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    target_compile_options(${name} PRIVATE ${NIMBRA_FUZZ_COVERAGE})
    nimbra_unity(${name})
  else()
    # A module whose first sources have not landed yet.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# The test suites where threads meet, run under ThreadSanitizer by the `tsan`
# preset: gtest suite names, each matching the suites that start with it.
set(NIMBRA_TSAN_SUITES
    AsynFrame AsynCross WakeUp SocketReactor FileReactor DnsReactor DnsCache QueueTest
    ZebQueue ZebLoopBuf ZebGmtWorker ZebNetdownload ZebPlayer ZebSubtitlePlay
    GqApiTest EmFrame GqmApi DtRunningTable FndDispatch FndUrl QZHttpManager I264Dec
    BlockHashWorker FileData ThreadWord)

# Under NIMBRA_TSAN a test program is built only when its files hold one of
# NIMBRA_TSAN_SUITES, from those files alone (and the helpers), and ctest
# learns only of those suites: a ThreadSanitizer build of every program, or
# of every test file, would cost as much as the dev build and run nothing.
# The programs are gathered under the target `nimbra_tsan_tests`, which is
# what the `tsan` build preset builds; their tests carry the label `tsan`
# (in place of unit or integration).
function(_nimbra_tsan_filter out out_files files)
  list(JOIN NIMBRA_TSAN_SUITES "|" _alt)
  set(_found "")
  set(_kept "")
  foreach(_f ${files})
    # A suite added to a file shows up at the next configure.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_f})
    file(STRINGS ${_f} _lines REGEX "^TEST(_F|_P)?\\((${_alt})")
    if(_lines)
      list(APPEND _kept ${_f})
    endif()
    foreach(_line ${_lines})
      string(REGEX MATCH "^TEST(_F|_P)?\\(([A-Za-z0-9_]+)" _m "${_line}")
      list(APPEND _found ${CMAKE_MATCH_2})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES _found)
  list(TRANSFORM _found APPEND ".*")
  list(JOIN _found ":" _filter)
  set(${out} "${_filter}" PARENT_SCOPE)
  set(${out_files} "${_kept}" PARENT_SCOPE)
endfunction()

# The loopback bind (testing/loopback_bind.cpp) goes into every test
# program: compiled once, as an object library, since its objects must be
# linked in whole for its initialiser to run. Under NIMBRA_PCH it also makes
# the precompiled GoogleTest header that every test program reuses.
function(_nimbra_loopback_bind)
  if(NOT TARGET nimbra_loopback_bind)
    add_library(nimbra_loopback_bind OBJECT ${PROJECT_SOURCE_DIR}/testing/loopback_bind.cpp)
    # The test programs' own usage requirements, so that the header is
    # made with the macros they compile with.
    target_link_libraries(nimbra_loopback_bind PRIVATE engine_platform nimbra_testing GTest::gtest)
    if(NIMBRA_PCH)
      # -pthread (_REENTRANT) as the modules built on GLib have it: a header
      # made without a macro the file defines goes unused.
      target_compile_options(nimbra_loopback_bind PRIVATE -pthread)
      target_precompile_headers(nimbra_loopback_bind PRIVATE <gtest/gtest.h>)
    endif()
  endif()
endfunction()

function(nimbra_module_tests name)
  if(NOT NIMBRA_TESTS)
    return()
  endif()
  _nimbra_loopback_bind()
  if(NIMBRA_TSAN AND NOT TARGET nimbra_tsan_tests)
    add_custom_target(nimbra_tsan_tests)
  endif()
  foreach(kind unit integration)
    if(kind STREQUAL "unit")
      set(_pattern "*_test.cpp")
      set(_exe ${name}_tests)
    else()
      set(_pattern "*_itest.cpp")
      set(_exe ${name}_itests)
    endif()
    file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/${_pattern})
    set(_filter "*")
    set(_labels ${kind})
    if(_tests AND NIMBRA_TSAN)
      _nimbra_tsan_filter(_filter _tests "${_tests}")
      if(NOT _filter)
        continue()
      endif()
      add_dependencies(nimbra_tsan_tests ${_exe})
      # One label: a list would not survive the trip into the test files.
      set(_labels tsan)
    endif()
    if(_tests)
      file(GLOB _helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_helper.cpp)
      add_executable(${_exe} ${_tests} ${_helpers})
      target_link_libraries(${_exe} PRIVATE ${name} nimbra_testing nimbra_loopback_bind GTest::gtest
                                            GTest::gtest_main pthread)
      target_include_directories(${_exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
      nimbra_unity(${_exe})
      if(NIMBRA_PCH)
        target_compile_options(${_exe} PRIVATE -pthread)
        target_precompile_headers(${_exe} REUSE_FROM nimbra_loopback_bind)
      endif()
      target_compile_definitions(${_exe} PRIVATE
        NIMBRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        NIMBRA_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
      gtest_discover_tests(${_exe} TEST_FILTER "${_filter}" PROPERTIES LABELS ${_labels} DISCOVERY_TIMEOUT 60)
    endif()
  endforeach()
endfunction()
