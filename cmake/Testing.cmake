# gtest_discover_tests flattens list-valued PROPERTIES, so "unit;tsan" would reach CTest as
# LABELS=unit plus a stray property. Labels are set instead by a script that CTest runs
# after the discovered tests are defined, from the list variable discovery leaves behind.
function(tidewell_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LABELS;PROPERTIES")
  gtest_discover_tests(${target} TEST_LIST ${target}_TESTS ${arg_PROPERTIES})
  if(arg_LABELS)
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
    file(WRITE "${script}"
         "if(DEFINED ${target}_TESTS AND NOT \"\${${target}_TESTS}\" STREQUAL \"\")\n"
         "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${arg_LABELS}\")\n"
         "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
  endif()
endfunction()
