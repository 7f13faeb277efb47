# Strict warnings for our own targets only; third-party headers come in as system includes.
# Warnings stop the build only when asked for (the presets and CI do): a packager's compiler or
# a newer release may warn where ours does not.
option(TIDEWELL_WERROR "Treat compiler warnings as errors" OFF)
set(TIDEWELL_WERROR_FLAG "")
if(TIDEWELL_WERROR)
  set(TIDEWELL_WERROR_FLAG -Werror)
endif()

function(tidewell_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra ${TIDEWELL_WERROR_FLAG} -Wshadow -Wnon-virtual-dtor
                                           -Wold-style-cast -Wcast-align -Woverloaded-virtual
                                           -Wimplicit-fallthrough)
endfunction()
