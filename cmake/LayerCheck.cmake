# Records what every library and program under state_machine/ and src/ links against, for the
# dependency-direction test (cmake/check_layers.cmake). Called once all targets exist.

function(_tidewell_collect_targets dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _tidewell_collect_targets("${sub}" more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(tidewell_add_layer_check)
  _tidewell_collect_targets("${PROJECT_SOURCE_DIR}/state_machine" state_machine_targets)
  _tidewell_collect_targets("${PROJECT_SOURCE_DIR}/src" src_targets)
  set(lines "")
  foreach(target IN LISTS state_machine_targets src_targets)
    get_target_property(type ${target} TYPE)
    get_target_property(dir ${target} SOURCE_DIR)
    if(type STREQUAL "UTILITY" OR dir MATCHES "/tests(/|$)")
      continue()  # tests may link whatever they check
    endif()
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(links ${target} LINK_LIBRARIES)
    endif()
    if(NOT links)
      set(links "")
    endif()
    # Only the project's own targets matter; generator expressions are looked through.
    string(REGEX MATCHALL "tidewell[-_][A-Za-z0-9_-]+" own "${links}")
    list(REMOVE_DUPLICATES own)
    string(REPLACE ";" " " own "${own}")
    string(APPEND lines "${target}: ${own}\n")
  endforeach()
  set(links_file "${PROJECT_BINARY_DIR}/layer_links.txt")
  file(WRITE "${links_file}" "${lines}")
  add_test(NAME dependency_direction
           COMMAND ${CMAKE_COMMAND} -DLINKS=${links_file} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                   -P ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake)
  set_tests_properties(dependency_direction PROPERTIES LABELS "unit")
endfunction()
