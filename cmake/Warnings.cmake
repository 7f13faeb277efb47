# Strict warnings for our own targets only; third-party headers come in as system includes.
function(tidewell_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wshadow -Wnon-virtual-dtor
                                           -Wold-style-cast -Wcast-align -Woverloaded-virtual
                                           -Wimplicit-fallthrough)
  # GCC 12 at -O2 pairs Asio's class-specific coroutine-frame operator new/delete wrongly and
  # reports a mismatch that is not there; optimised builds of coroutine code would not build.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-mismatched-new-delete)
  endif()
endfunction()
