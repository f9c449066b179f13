# The application's test programs: a module's unit and integration programs
# (nimbra_module_tests), which may launch the whole application and so link
# its composition root, with the include folders of the other folders'
# test fixtures they use (FIXTURES, paths under the top).
function(nimbra_app_tests name)
  cmake_parse_arguments(ARG "" "" "FIXTURES" ${ARGN})
  nimbra_module_tests(${name})
  foreach(_exe ${name}_tests ${name}_itests)
    if(NOT TARGET ${_exe})
      continue()
    endif()
    if(NOT name STREQUAL "app_main")
      target_link_libraries(${_exe} PRIVATE app_main)
    endif()
    foreach(_dir ${ARG_FIXTURES})
      target_include_directories(${_exe} PRIVATE ${PROJECT_SOURCE_DIR}/${_dir})
    endforeach()
  endforeach()
endfunction()
