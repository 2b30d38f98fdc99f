# Shows that check_integration_docs.cmake catches a guide that names a module Android.bp does
# not have, and one that leaves out a test or a binary: a small Android.bp and guide are written
# to WORK_DIR, consistent at first, then changed one way at a time.
#
#   cmake -DCHECKER=<check_integration_docs.cmake> -DWORK_DIR=<scratch folder> -P check_integration_docs_cases.cmake
cmake_minimum_required(VERSION 3.20)

set(android_bp [=[
cc_library_static {
    name: "libcompass_core",
    srcs: ["core/a.cpp"],
}
cc_binary {
    name: "compassd",
    // cc_test { name: "compass_commented_tests" } is no module.
    static_libs: ["libcompass_core"],
}
cc_binary_host {
    name: "compass-view",
}
cc_test {
    name: "compass_core_tests",
}
]=])

set(guide [=[
# Guide

The daemon `compassd` links `libcompass_core`; `m compass-view` builds the viewer, and
`atest compass_core_tests` runs the tests. `compassd_exec` and `vendor.compassd` are no modules.
]=])

set(policy [=[
# A comment: allow compassd ghost:file read; is no rule.
type compassd, domain;
init_daemon_domain(compassd)
allow compassd compass_device:chr_file rw_file_perms;
allowxperm compassd compass_device:chr_file ioctl { 0x8302 0x8503 };
allow compassd compassd_data_file:file { create open };
]=])

string(APPEND guide [=[

| rule | permissions |
|---|---|
| `init_daemon_domain(compassd)` | the macro |
| `compass_device:chr_file` | `rw_file_perms` |
| `compass_device:chr_file` `ioctl` | `0x8302` `0x8503` |
| `compassd_data_file:file` | `create` `open` |
]=])

set(failures "")
function(run_case name file old new expect)
  set(dir "${WORK_DIR}/${name}")
  file(REMOVE_RECURSE "${dir}")
  set(bp "${android_bp}")
  set(doc "${guide}")
  set(te "${policy}")
  if(file STREQUAL "bp")
    string(REPLACE "${old}" "${new}" bp "${bp}")
  elseif(file STREQUAL "doc")
    string(REPLACE "${old}" "${new}" doc "${doc}")
  elseif(file STREQUAL "te")
    string(REPLACE "${old}" "${new}" te "${te}")
  endif()
  file(WRITE "${dir}/Android.bp" "${bp}")
  file(WRITE "${dir}/service/sepolicy/compassd.te" "${te}")
  file(WRITE "${dir}/docs/integration.md" "${doc}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${dir} -P "${CHECKER}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \t\r\n]+" " " output "${out}${err}")
  if(expect STREQUAL "pass")
    if(NOT rc EQUAL 0)
      list(APPEND failures "${name}: expected the check to pass, it failed with: ${output}")
    endif()
  elseif(rc EQUAL 0)
    list(APPEND failures "${name}: expected the check to fail (matching '${expect}'), it passed")
  elseif(NOT output MATCHES "${expect}")
    list(APPEND failures "${name}: the failure does not match '${expect}': ${output}")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

run_case(consistent "" "" "" pass)
run_case(module_renamed bp "compass_core_tests" "compass_base_tests"
  "names `compass_core_tests`, which is no module of Android.bp.*Android.bp has the module compass_base_tests, which docs/integration.md does not name")
run_case(tool_left_out doc "`m compass-view` builds the viewer, and" ""
  "Android.bp has the module compass-view, which docs/integration.md does not name")
run_case(module_that_never_was doc "runs the tests." "runs the tests, `compass_gone_tests` the others."
  "names `compass_gone_tests`, which is no module")
run_case(permission_added te "{ create open }" "{ create open unlink }"
  "has no line that names `compassd_data_file:file` with each of: create open unlink")
run_case(rule_added te "ioctl {" "ioctl { 0x8303 "
  "has no line that names `compass_device:chr_file` with each of: ioctl 0x8303 0x8302 0x8503")
run_case(class_added te "allow compassd compassd_data_file:file"
  "allow compassd compassd_data_file:lnk_file getattr;\nallow compassd compassd_data_file:file"
  "has no line that names `compassd_data_file:lnk_file` with each of: getattr")
run_case(macro_added te "init_daemon_domain(compassd)" "init_daemon_domain(compassd)\nnet_domain(compassd)"
  "does not name `net_domain\\(compassd\\)`")

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "check_integration_docs.cmake misses differences:\n  ${text}\n")
endif()
message(STATUS "check_integration_docs.cmake catches every kind of difference tried")
