# Checks that the integration guide names the modules that Android.bp has:
#
#   cmake -DSOURCE_DIR=<repository root> -P tests/repo/check_integration_docs.cmake
#
# It reads docs/integration.md and Android.bp as they are when it runs, and fails, naming each
# difference, unless every module name the guide writes in backticks (`libcompass_...`,
# `compass_..._tests`, `compass-...`, `compassd`) is a module of Android.bp, and every test,
# binary and host binary module of Android.bp is named in the guide: an integrator who runs
# `atest` on the list, or builds a tool it names, must find the module there. And the guide
# lists every permission the SELinux policy (service/sepolicy/compassd.te) grants: for each rule
# `allow compassd TYPE:CLASS { PERMS }` a line of the guide holds `TYPE:CLASS` and each of the
# PERMS in backticks; for `allowxperm compassd TYPE:CLASS ioctl { CODES }` a line holds
# `TYPE:CLASS`, `ioctl` and each code; and a macro the policy calls (`init_daemon_domain(...)`)
# is named as written. An integrator who reviews the policy must find all it grants there.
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
foreach(rel IN ITEMS "${DOC}" Android.bp service/sepolicy/compassd.te)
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

# The policy's rules, each as "TYPE:CLASS|perm perm ..." (comments first).
file(READ "${SOURCE_DIR}/service/sepolicy/compassd.te" te)
string(REGEX REPLACE "#[^\n]*" "" te "${te}")
string(REPLACE ";" " @" te "${te}")
string(REGEX REPLACE "[ \t\r\n]+" " " te "${te}")
string(REGEX MATCHALL "allow(xperm)? [a-z0-9_]+ [a-z0-9_]+:[a-z0-9_]+ [^@]*@" rules "${te}")
string(REGEX MATCHALL "(^| )[a-z_]+\\([a-z0-9_, ]*\\)" macros "${te}")
# The guide's lines, each with the words it sets in backticks.
string(REPLACE "\n" ";" doc_lines "${doc}")
function(line_has_all target words out)
  set(${out} FALSE PARENT_SCOPE)
  foreach(line IN LISTS doc_lines)
    if(NOT line MATCHES "`${target}`")
      continue()
    endif()
    set(all TRUE)
    foreach(w IN LISTS words)
      if(NOT line MATCHES "`${w}`")
        set(all FALSE)
      endif()
    endforeach()
    if(all)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()
set(n_rules 0)
foreach(rule IN LISTS rules)
  string(REGEX MATCH "^allow(xperm)? [a-z0-9_]+ ([a-z0-9_]+:[a-z0-9_]+) (.*) @$" _ "${rule}")
  set(target "${CMAKE_MATCH_2}")
  string(REGEX REPLACE "[{}]" " " perms "${CMAKE_MATCH_3}")
  string(STRIP "${perms}" perms)
  string(REGEX REPLACE " +" ";" perms "${perms}")
  line_has_all("${target}" "${perms}" found)
  math(EXPR n_rules "${n_rules} + 1")
  if(NOT found)
    list(JOIN perms " " perms_text)
    list(APPEND errors "${DOC} has no line that names `${target}` with each of: ${perms_text} (service/sepolicy/compassd.te grants them)")
  endif()
endforeach()
foreach(macro IN LISTS macros)
  string(STRIP "${macro}" macro)
  string(REPLACE "(" "\\(" pattern "${macro}")
  string(REPLACE ")" "\\)" pattern "${pattern}")
  math(EXPR n_rules "${n_rules} + 1")
  if(NOT doc MATCHES "`${pattern}`")
    list(APPEND errors "${DOC} does not name `${macro}`, which service/sepolicy/compassd.te calls")
  endif()
endforeach()

if(errors)
  list(LENGTH errors n)
  list(JOIN errors "\n  " text)
  message(FATAL_ERROR "${DOC} and Android.bp differ (${n}):\n  ${text}\n")
endif()
list(LENGTH named n_named)
message(STATUS "${DOC} names ${n_named} modules, all in Android.bp, and every test and binary of Android.bp, and the ${n_rules} rules of the SELinux policy")
