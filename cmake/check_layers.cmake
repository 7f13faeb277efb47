# Fails when dependencies run the wrong way, or a platform leaks out of its room:
#  - a library or program links against one in a layer above its own;
#  - a source file includes a header from a layer above its own, or from app/ outside src/app;
#  - GLib, GTK or WebKit headers are included outside the GTK backend and the Linux layer
#    (paths containing "gtk" or "linux");
#  - a macOS command or place (osascript, launchctl, plutil, chmod +a/-a, /Library/, /Users/Shared,
#    LaunchDaemons) is named in a file under src/ or state_machine/ outside a macos/ folder (tests
#    may name them);
#  - a method of an interface a backend or layer implements has a body or is not pure (destructors
#    excepted), so that a backend lacking it would still compile.
# Run as: cmake -DLINKS=<build>/layer_links.txt -DSOURCE_DIR=<source> -P check_layers.cmake
cmake_minimum_required(VERSION 3.25)

# Layers from the bottom: 0 the state machine, 1 core, 2 service and platform layers, shell
# integration, agent and the shell interface, 3 shell backends, 4 the application.
set(layer_0 tidewell_desktop_state_machine)
set(layer_1 tidewell_core tidewell_glib_handle)
set(layer_2 tidewell_service tidewell_platform_macos tidewell_platform_linux tidewell_shell_integration
            tidewell_agent tidewell_shell_api tidewell_shell_messages tidewell_shell_command_core tidewell_shell_grants
            tidewell_shell_downloads tidewell_shell_window_state)
set(layer_3 tidewell_shell_gtk tidewell_shell_gtk_scripts tidewell_shell_gtk_tray tidewell-loopback-direct)
set(layer_4 tidewell_window_policy tidewell_app_content tidewell_app_scripts tidewell_app tidewell-desktop
            tidewell-desktop-macos-layer)
set(layer_names state_machine core middle backend app)

# The same layers by source folder, most specific first.
set(folder_levels "src/shell/gtk/=3" "src/shell/=2" "src/core/=1" "src/gtk_common/=1" "state_machine/=0" "src/service/=2"
                  "src/shell_integration/=2" "src/agent/=2" "src/window_policy/=4" "src/app/=4")
# And by include prefix.
set(include_levels "shell/gtk/=3" "shell/=2" "core/=1" "gtk_common/=1" "tidewell_desktop_state_machine/=0" "service/=2"
                   "shell_integration/=2" "agent/=2" "window_policy/=4" "app/=4")

set(problems "")

function(level_of_target target out)
  foreach(level RANGE 0 4)
    if(target IN_LIST layer_${level})
      set(${out} ${level} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

function(level_by_prefix text table out)
  foreach(entry IN LISTS ${table})
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 prefix)
    list(GET pair 1 level)
    string(FIND "${text}" "${prefix}" at)
    if(at EQUAL 0)
      set(${out} ${level} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# Links.
file(STRINGS "${LINKS}" link_lines)
foreach(line IN LISTS link_lines)
  string(REGEX MATCH "^([^:]+): ?(.*)$" _ "${line}")
  set(target "${CMAKE_MATCH_1}")
  string(REPLACE " " ";" deps "${CMAKE_MATCH_2}")
  level_of_target(${target} own)
  if(own STREQUAL "")
    list(APPEND problems "${target} has no layer: add it to the table in cmake/check_layers.cmake")
    continue()
  endif()
  list(GET layer_names ${own} own_name)
  foreach(dep IN LISTS deps)
    level_of_target(${dep} theirs)
    if(theirs STREQUAL "")
      continue()  # not one of the layered libraries (test helpers, tools)
    endif()
    if(theirs GREATER own)
      list(GET layer_names ${theirs} their_name)
      list(APPEND problems "${target} (${own_name}) links ${dep} (${their_name}), a layer above it")
    endif()
  endforeach()
endforeach()

# Includes.
set(toolkit_headers "glib|glib-object|gio|gobject|gmodule|gtk|gdk|gdk-pixbuf|webkit2|webkit|jsc|JavaScriptCore|libsoup")
file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/src/*.[ch]pp" "${SOURCE_DIR}/src/*.h"
     "${SOURCE_DIR}/src/*.inc" "${SOURCE_DIR}/state_machine/*.[ch]pp" "${SOURCE_DIR}/fuzz/*.[ch]pp"
     "${SOURCE_DIR}/bench/*.[ch]pp" "${SOURCE_DIR}/tools/*.[ch]pp")
foreach(source IN LISTS sources)
  file(STRINGS "${SOURCE_DIR}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  level_by_prefix("${source}" folder_levels own)
  string(REGEX MATCH "gtk|linux" toolkit_allowed "${source}")
  string(FIND "${source}" "src/app/" in_app)
  foreach(include IN LISTS includes)
    string(REGEX MATCH "[<\"]([^>\"]+)[>\"]" _ "${include}")
    set(header "${CMAKE_MATCH_1}")
    if(NOT toolkit_allowed AND header MATCHES "^(${toolkit_headers})(/|\\.h$)")
      list(APPEND problems "${source} includes <${header}> outside the GTK backend and the Linux layer")
    endif()
    if(own STREQUAL "")
      continue()  # fuzz, bench and tools sit above everything
    endif()
    if(NOT in_app EQUAL 0 AND header MATCHES "^app/")
      list(APPEND problems "${source} includes \"${header}\" (app), which only src/app may include")
      continue()
    endif()
    level_by_prefix("${header}" include_levels theirs)
    if(NOT theirs STREQUAL "" AND theirs GREATER own)
      list(GET layer_names ${own} own_name)
      list(GET layer_names ${theirs} their_name)
      list(APPEND problems "${source} (${own_name}) includes \"${header}\" (${their_name}), a layer above it")
    endif()
  endforeach()
endforeach()

# macOS commands and places.
set(macos_names "osascript|launchctl|plutil|chmod [-+]a|/Library/|/Users/Shared|LaunchDaemons")
file(GLOB_RECURSE room_files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/src/*" "${SOURCE_DIR}/state_machine/*")
foreach(file IN LISTS room_files)
  if(file MATCHES "(^|/)(macos|tests)/")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${file}" named REGEX "${macos_names}")
  foreach(line IN LISTS named)
    string(REGEX MATCH "${macos_names}" name "${line}")
    list(APPEND problems "${file} names the macOS \"${name}\" outside a macos/ folder")
  endforeach()
endforeach()

# Interfaces: every method pure. Comments are dropped first; a declaration runs from "virtual" to
# its first ";" or "{" (";" is written "@@" here, as CMake lists split on it).
set(interfaces "src/shell/window.hpp=Window" "src/shell/application.hpp=Application"
               "src/service/platform_layer.hpp=PlatformLayer")
foreach(entry IN LISTS interfaces)
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 header)
  list(GET pair 1 class)
  file(READ "${SOURCE_DIR}/${header}" text)
  string(REGEX REPLACE "//[^\n]*" "" text "${text}")
  string(REPLACE ";" "@@" text "${text}")
  string(FIND "${text}" "class ${class} {" start)
  if(start EQUAL -1)
    list(APPEND problems "${header} no longer declares the interface ${class}: update cmake/check_layers.cmake")
    continue()
  endif()
  string(SUBSTRING "${text}" ${start} -1 text)
  string(FIND "${text}" "\n};" end)
  string(SUBSTRING "${text}" 0 ${end} body)
  string(REGEX MATCHALL "virtual[^@{]*(@@|{)" declarations "${body}")
  foreach(declaration IN LISTS declarations)
    if(declaration MATCHES "~")
      continue()
    endif()
    if(NOT declaration MATCHES "=[ \t\n]*0[ \t\n]*@@$")
      string(REGEX REPLACE "[ \t\n]+" " " shown "${declaration}")
      string(REPLACE "@@" "" shown "${shown}")
      list(APPEND problems "${header}: ${class} has a method that is not pure: ${shown}")
    endif()
  endforeach()
endforeach()

if(problems)
  list(LENGTH problems count)
  string(REPLACE ";" "\n  " listing "${problems}")
  message(FATAL_ERROR "${count} dependencies run the wrong way or leave their room:\n  ${listing}")
endif()
list(LENGTH link_lines targets)
list(LENGTH sources files)
list(LENGTH interfaces interface_count)
message(STATUS "dependencies run one way: ${targets} targets, ${files} source files; "
               "macOS names stay in macos/ folders; ${interface_count} interfaces are pure")
