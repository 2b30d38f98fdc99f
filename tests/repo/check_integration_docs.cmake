# Checks that the integration guide names the modules that Android.bp has:
#
#   cmake -DSOURCE_DIR=<repository root> -P tests/repo/check_integration_docs.cmake
#
# It reads docs/integration.md and Android.bp as they are when it runs, and fails, naming each
# difference, unless every module name the guide writes in backticks (`libcompass_...`,
# `compass_..._tests`, `compass-...`, `compassd`) is a module of Android.bp, and every test,
# binary and host binary module of Android.bp is named in the guide: an integrator who runs
# `atest` on the list, or builds a tool it names, must find the module there.
#
# DOC (relative to SOURCE_DIR) names another guide, for the check's own test.
cmake_minimum_required(VERSION 3.20)

if(NOT DEFINED SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<repository root> -P check_integration_docs.cmake")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
if(NOT DEFINED DOC)
  set(DOC docs/integration.md)
endif()

set(errors "")
foreach(rel IN ITEMS "${DOC}" Android.bp)
  if(NOT EXISTS "${SOURCE_DIR}/${rel}")
    message(FATAL_ERROR "${rel} is missing")
  endif()
endforeach()

# Android.bp: module types and names (comments first; nested maps have no name).
file(READ "${SOURCE_DIR}/Android.bp" bp)
string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" bp "${bp}")
string(REGEX REPLACE "//[^\n]*" "" bp "${bp}")
string(REPLACE ";" " " bp "${bp}")
string(REGEX MATCHALL "(^|\n)[A-Za-z_][A-Za-z0-9_]*[ \t]*{[ \t\r\n]*name[ \t]*:[ \t]*\"[^\"]*\"" heads "${bp}")
set(modules "")
set(required "")
foreach(head IN LISTS heads)
  string(REGEX MATCH "([A-Za-z_][A-Za-z0-9_]*)[ \t]*{[ \t\r\n]*name[ \t]*:[ \t]*\"([^\"]*)\"" _ "${head}")
  set(type "${CMAKE_MATCH_1}")
  set(name "${CMAKE_MATCH_2}")
  list(APPEND modules "${name}")
  if(type MATCHES "^cc_(test|binary|binary_host)$")
    list(APPEND required "${name}")
  endif()
endforeach()

# The guide: names in backticks that have the form of a module of this repository.
file(READ "${SOURCE_DIR}/${DOC}" doc)
string(REPLACE ";" " " doc "${doc}")
string(REGEX MATCHALL "`[^`\n]+`" spans "${doc}")
set(named "")
foreach(span IN LISTS spans)
  string(REGEX REPLACE "^`(.*)`$" "\\1" span "${span}")
  # A span may hold a list, a command or a path: look at each word.
  string(REGEX REPLACE "[ \t,()\"]+" ";" words "${span}")
  foreach(word IN LISTS words)
    if(word MATCHES "^(libcompass_[a-z0-9_]+|compass_[a-z0-9_]+_tests|compass-[a-z]+|compassd)$"
       AND NOT word IN_LIST named)
      list(APPEND named "${word}")
    endif()
  endforeach()
endforeach()

foreach(name IN LISTS named)
  if(NOT name IN_LIST modules)
    list(APPEND errors "${DOC} names `${name}`, which is no module of Android.bp")
  endif()
endforeach()
foreach(name IN LISTS required)
  if(NOT name IN_LIST named)
    list(APPEND errors "Android.bp has the module ${name}, which ${DOC} does not name")
  endif()
endforeach()

if(errors)
  list(LENGTH errors n)
  list(JOIN errors "\n  " text)
  message(FATAL_ERROR "${DOC} and Android.bp differ (${n}):\n  ${text}\n")
endif()
list(LENGTH named n_named)
message(STATUS "${DOC} names ${n_named} modules, all in Android.bp, and every test and binary of Android.bp")
