# Compiles files into the program as byte arrays, so nothing is read from disk at run time.
#   tidewell_embed_files(<out_var> NAMESPACE <ns> FILES <function> <path> [<function> <path>...])
# generates one source that defines `std::string_view <ns>::<function>()` for each file and
# appends its path to <out_var>. The source is regenerated whenever an input changes.
# Every embedded .js file is also listed in the global property TIDEWELL_EMBEDDED_SCRIPTS, so
# the test suite's syntax check covers each one without a second list to keep in step.
set(_tidewell_embed_script ${CMAKE_CURRENT_LIST_DIR}/embed_files_generate.cmake)

function(tidewell_embed_files out_var)
  cmake_parse_arguments(ARG "" "NAMESPACE;NAME" "FILES" ${ARGN})
  if(NOT ARG_NAME)
    set(ARG_NAME embedded)
  endif()
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}.cpp)
  set(inputs)
  set(pairs)
  list(LENGTH ARG_FILES count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET ARG_FILES ${i} function)
    list(GET ARG_FILES ${j} path)
    get_filename_component(path ${path} ABSOLUTE)
    list(APPEND inputs ${path})
    if(path MATCHES "\\.js$")
      set_property(GLOBAL APPEND PROPERTY TIDEWELL_EMBEDDED_SCRIPTS ${path})
    endif()
    list(APPEND pairs "${function}=${path}")
  endforeach()
  string(REPLACE ";" "|" pairs_arg "${pairs}")
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DNAMESPACE=${ARG_NAMESPACE} "-DPAIRS=${pairs_arg}"
            -P ${_tidewell_embed_script}
    DEPENDS ${inputs} ${_tidewell_embed_script}
    COMMENT "Embedding ${ARG_NAME}"
    VERBATIM)
  set(${out_var} ${${out_var}} ${output} PARENT_SCOPE)
endfunction()
