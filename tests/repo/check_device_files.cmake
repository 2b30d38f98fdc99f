# Checks that the files a device build installs agree with each other and keep to the platform's
# rules for vendor processes:
#
#   cmake -DSOURCE_DIR=<repository root> -P tests/repo/check_device_files.cmake
#
# It reads Android.bp, service/compassd.rc, service/sepolicy/compassd.te and
# service/sepolicy/file_contexts as they are when it runs, and fails, naming each fault, unless:
#   - the calibration file path that Android.bp gives the daemon (COMPASS_CAL_PATH) lies in a
#     folder of its own below /data/vendor: the only place in /data where a vendor process may
#     create files, and /data/vendor itself belongs to the platform;
#   - the init script creates that folder (mkdir), owned by the user the service runs as and
#     writable by nobody else;
#   - the service is disabled and started only by an action with a property condition, so that
#     a device without the sensors does not start it again and again;
#   - the service passes --diag-signal, so that the status a kill -USR1 asks for is logged
#     (docs/integration.md) instead of ending the daemon;
#   - file_contexts labels the daemon's executable with the exec type of its domain, and the
#     folder and the file with a data type of this policy; every path it labels under /data lies
#     below /data/vendor;
#   - the domain is no core domain, its exec type is a vendor file type, its data type is a data
#     file type and no core data file type;
#   - every rule of compassd.te names only types that compassd.te declares (or self): the daemon
#     needs no rule on a type of the platform, and a rule on a core type (system_data_root_file,
#     say) is what the platform's Treble checks refuse for a vendor domain.
# Only the calibration folder comes from Android.bp: changing it there, in the init script and
# in file_contexts together keeps this check green.
cmake_minimum_required(VERSION 3.20)

if(NOT DEFINED SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<repository root> -P check_device_files.cmake")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

set(SERVICE vendor.compassd)
set(DOMAIN compassd)
set(errors "")
function(report text)
  list(APPEND errors "${text}")
  set(errors "${errors}" PARENT_SCOPE)
endfunction()

function(read_source rel out)
  set(text "")
  if(EXISTS "${SOURCE_DIR}/${rel}")
    file(READ "${SOURCE_DIR}/${rel}" text)
  else()
    report("${rel} is missing")
  endif()
  # ';' and brackets would upset CMake's list handling.
  string(REPLACE ";" " " text "${text}")
  string(REPLACE "[" "<" text "${text}")
  string(REPLACE "]" ">" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
  set(errors "${errors}" PARENT_SCOPE)
endfunction()

# Lines of a file without comments and blank lines.
function(lines_of text out)
  string(REGEX REPLACE "\r" "" text "${text}")
  string(REPLACE "\n" ";" all "${text}")
  set(kept "")
  foreach(line IN LISTS all)
    string(STRIP "${line}" line)
    if(NOT line STREQUAL "" AND NOT line MATCHES "^#")
      list(APPEND kept "${line}")
    endif()
  endforeach()
  set(${out} "${kept}" PARENT_SCOPE)
endfunction()

# ---------------------------------------------------------------------------------------------
# The calibration file of the vendor build.

read_source(Android.bp bp)
set(cal_path "")
set(cal_dir "")
if(bp MATCHES "\"-DCOMPASS_CAL_PATH=\\\\\"([^\"\\\\]*)\\\\\"\"")
  set(cal_path "${CMAKE_MATCH_1}")
  if(cal_path MATCHES "^(/data/vendor/[^/]+(/[^/]+)*)/[^/]+$")
    set(cal_dir "${CMAKE_MATCH_1}")
  else()
    report("Android.bp: the calibration file ${cal_path} (COMPASS_CAL_PATH) must lie in a folder of the daemon's own below /data/vendor")
  endif()
else()
  report("Android.bp: no cflag -DCOMPASS_CAL_PATH=\\\"...\\\" gives the device build its calibration file")
endif()

# ---------------------------------------------------------------------------------------------
# The init script.

read_source(service/compassd.rc rc)
lines_of("${rc}" rc_lines)
set(section "")
set(service_path "")
set(service_args "")
set(service_user "")
set(service_disabled FALSE)
set(started_by "")
set(mkdirs "")
foreach(line IN LISTS rc_lines)
  string(REGEX REPLACE "[ \t]+" ";" words "${line}")
  list(GET words 0 verb)
  if(verb STREQUAL "on")
    set(section "on")
    string(REGEX REPLACE "^on[ \t]+" "" trigger "${line}")
  elseif(verb STREQUAL "service")
    list(LENGTH words n)
    set(section "other service")
    if(n GREATER 2)
      list(GET words 1 name)
      if(name STREQUAL SERVICE)
        set(section "service")
        list(GET words 2 service_path)
        if(n GREATER 3)
          list(SUBLIST words 3 -1 service_args)
        endif()
      endif()
    endif()
  elseif(section STREQUAL "on" AND verb STREQUAL "mkdir")
    list(APPEND mkdirs "${line}")
  elseif(section STREQUAL "on" AND line MATCHES "^start[ \t]+${SERVICE}$")
    list(APPEND started_by "${trigger}")
  elseif(section STREQUAL "service" AND verb STREQUAL "user")
    list(GET words 1 service_user)
  elseif(section STREQUAL "service" AND verb STREQUAL "disabled")
    set(service_disabled TRUE)
  endif()
endforeach()

if(service_path STREQUAL "")
  report("service/compassd.rc: no service ${SERVICE}")
endif()
if(NOT service_path STREQUAL "" AND NOT "--diag-signal" IN_LIST service_args)
  report("service/compassd.rc: ${SERVICE} does not pass --diag-signal: a kill -USR1 for its status ends the daemon instead")
endif()
if(NOT service_disabled)
  report("service/compassd.rc: ${SERVICE} is not disabled, so its class starts it on every device, with the sensors or without")
endif()
set(property_start FALSE)
foreach(trigger IN LISTS started_by)
  if(trigger MATCHES "property:")
    set(property_start TRUE)
  endif()
endforeach()
if(NOT property_start)
  report("service/compassd.rc: no action with a property condition starts ${SERVICE} (the device declares the sensors through a property)")
endif()

if(NOT cal_dir STREQUAL "")
  set(made FALSE)
  foreach(line IN LISTS mkdirs)
    string(REGEX REPLACE "[ \t]+" ";" words "${line}")
    list(LENGTH words n)
    list(GET words 1 dir)
    if(dir STREQUAL cal_dir)
      set(made TRUE)
      if(n LESS 5)
        report("service/compassd.rc: 'mkdir ${cal_dir}' needs a mode, an owner and a group")
      else()
        list(GET words 2 mode)
        list(GET words 3 owner)
        if(NOT owner STREQUAL service_user)
          report("service/compassd.rc: ${cal_dir} belongs to ${owner}, but ${SERVICE} runs as ${service_user}")
        endif()
        if(NOT mode MATCHES "^0?[0-7][0-7][0-7]$" OR mode MATCHES "[2367]$")
          report("service/compassd.rc: ${cal_dir} has mode ${mode}: it must be an octal mode that others cannot write")
        endif()
      endif()
    endif()
  endforeach()
  if(NOT made)
    report("service/compassd.rc: nothing creates ${cal_dir}, the folder of the calibration file ${cal_path} (Android.bp): the daemon cannot create it itself")
  endif()
endif()

# ---------------------------------------------------------------------------------------------
# The policy.

read_source(service/sepolicy/compassd.te te)
string(REGEX REPLACE "#[^\n]*" "" te "${te}")
set(declared "")
string(REGEX MATCHALL "(^|[\n;])[ \t]*type[ \t]+[A-Za-z0-9_]+[^\n]*" type_lines "${te}")
foreach(statement IN LISTS type_lines)
  string(REGEX MATCH "type[ \t]+([A-Za-z0-9_]+)[ \t]*(,([^\n]*))?" _ "${statement}")
  set(type_name "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "[ \t]" "" attrs "${CMAKE_MATCH_3}")
  string(REGEX REPLACE "[,]+" ";" attrs "${attrs}")
  list(FILTER attrs EXCLUDE REGEX "^$")
  list(APPEND declared "${type_name}")
  set(ATTRS_${type_name} ${attrs})
endforeach()

function(require_attrs type wanted unwanted why)
  if(NOT type IN_LIST declared)
    report("service/sepolicy/compassd.te: no type ${type} (${why})")
    set(errors "${errors}" PARENT_SCOPE)
    return()
  endif()
  foreach(attr IN LISTS wanted)
    if(NOT attr IN_LIST ATTRS_${type})
      report("service/sepolicy/compassd.te: ${type} lacks the attribute ${attr} (${why})")
    endif()
  endforeach()
  foreach(attr IN LISTS unwanted)
    if(attr IN_LIST ATTRS_${type})
      report("service/sepolicy/compassd.te: ${type} has the attribute ${attr} (${why})")
    endif()
  endforeach()
  set(errors "${errors}" PARENT_SCOPE)
endfunction()

require_attrs(${DOMAIN} "domain" "coredomain" "the daemon's domain, a vendor one")
require_attrs(${DOMAIN}_exec "exec_type;vendor_file_type;file_type" "system_file_type"
  "the daemon's executable in /vendor")
if(NOT te MATCHES "init_daemon_domain\\(${DOMAIN}\\)")
  report("service/sepolicy/compassd.te: no init_daemon_domain(${DOMAIN}): init would not move the daemon into its domain, and does not start a service without one")
endif()

# Every rule: the types before the first ':' are the source and the target.
string(REGEX MATCHALL "(allow|allowxperm|auditallow|dontaudit|type_transition|type_change|neverallow)[ \t\r\n]+[^:]*:" rules "${te}")
foreach(rule IN LISTS rules)
  string(REGEX REPLACE "^[a-z_]+[ \t\r\n]+" "" names "${rule}")
  string(REGEX REPLACE "[{}~*:-]" " " names "${names}")
  string(STRIP "${names}" names)
  string(REGEX REPLACE "[ \t\r\n]+" ";" names "${names}")
  foreach(name IN LISTS names)
    if(NOT name STREQUAL "self" AND NOT name IN_LIST declared)
      report("service/sepolicy/compassd.te: a rule names ${name}, a type of the platform's policy: the daemon needs none, and the platform refuses many on a vendor domain (core data types above all)")
    endif()
  endforeach()
endforeach()

# ---------------------------------------------------------------------------------------------
# The labels.

read_source(service/sepolicy/file_contexts fc)
lines_of("${fc}" fc_lines)
set(fc_regexes "")
foreach(line IN LISTS fc_lines)
  string(REGEX REPLACE "[ \t]+" ";" words "${line}")
  list(LENGTH words n)
  math(EXPR last "${n} - 1")
  list(GET words 0 path_regex)
  list(GET words ${last} context)
  set(label "")
  if(context MATCHES "^u:object_r:([A-Za-z0-9_]+):s0$")
    set(label "${CMAKE_MATCH_1}")
  else()
    report("service/sepolicy/file_contexts: '${line}' has no context u:object_r:<type>:s0")
    continue()
  endif()
  if(NOT label IN_LIST declared)
    report("service/sepolicy/file_contexts: ${path_regex} gets ${label}, which compassd.te does not declare")
  endif()
  if(path_regex MATCHES "^/data" AND NOT path_regex MATCHES "^/data/vendor/[^/(|.*]")
    report("service/sepolicy/file_contexts: ${path_regex} labels a path in /data outside a folder below /data/vendor")
  endif()
  list(APPEND fc_regexes "${path_regex}")
  set(LABEL_${path_regex} "${label}")
endforeach()

# The label the last matching line gives a path (the platform's tools take the most specific
# line, and these files do not overlap).
function(label_of path out)
  set(found "")
  foreach(regex IN LISTS fc_regexes)
    if(path MATCHES "^${regex}$")
      set(found "${LABEL_${regex}}")
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

if(NOT service_path STREQUAL "")
  label_of("${service_path}" exec_label)
  if(NOT exec_label STREQUAL "${DOMAIN}_exec")
    report("service/sepolicy/file_contexts: ${service_path}, the executable of ${SERVICE}, gets '${exec_label}' instead of ${DOMAIN}_exec: init would not start it, not even in permissive mode")
  endif()
endif()
if(NOT cal_dir STREQUAL "")
  label_of("${cal_dir}" dir_label)
  label_of("${cal_path}" file_label)
  if(dir_label STREQUAL "" OR NOT dir_label STREQUAL file_label)
    report("service/sepolicy/file_contexts: ${cal_dir} and ${cal_path} must get one data type of this policy, not '${dir_label}' and '${file_label}'")
  else()
    require_attrs(${dir_label} "data_file_type;file_type" "core_data_file_type"
      "the daemon's folder below /data/vendor")
  endif()
endif()

if(errors)
  list(LENGTH errors n)
  list(JOIN errors "\n  " text)
  message(FATAL_ERROR "The device files disagree or break the platform's rules (${n}):\n  ${text}\n")
endif()
message(STATUS "device files agree: calibration file ${cal_path}, created by ${SERVICE}'s init script, labelled ${file_label}")
