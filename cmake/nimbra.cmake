# Shared build helpers. A module folder holds its sources and headers, and a
# tests/ folder: *_test.cpp files form the module's unit test program,
# *_itest.cpp files its integration test program (those start a real server
# or peer). Globbing keeps adding a file a one-step change.

# nimbra_module(NAME [DEPS lib...]): one static library of the folder's
# sources, linked publicly to DEPS.
function(nimbra_module name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    # A module whose first sources have not landed yet.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

function(nimbra_module_tests name)
  if(NOT NIMBRA_TESTS)
    return()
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
    if(_tests)
      file(GLOB _helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_helper.cpp)
      add_executable(${_exe} ${_tests} ${_helpers} ${PROJECT_SOURCE_DIR}/testing/loopback_bind.cpp)
      target_link_libraries(${_exe} PRIVATE ${name} nimbra_testing GTest::gtest GTest::gtest_main pthread)
      target_include_directories(${_exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
      target_compile_definitions(${_exe} PRIVATE
        NIMBRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        NIMBRA_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
      gtest_discover_tests(${_exe} PROPERTIES LABELS ${kind} DISCOVERY_TIMEOUT 60)
    endif()
  endforeach()
endfunction()
