# Shows that check_device_files.cmake catches each kind of fault: the repository's own device
# files are copied to WORK_DIR, changed one way at a time, and the check must fail with a
# message that names the fault (or pass, for the files as they are).
#
#   cmake -DCHECKER=<check_device_files.cmake> -DSOURCE_DIR=<repository root>
#         -DWORK_DIR=<scratch folder> -P check_device_files_cases.cmake
cmake_minimum_required(VERSION 3.20)

set(files Android.bp service/compassd.rc service/sepolicy/compassd.te
    service/sepolicy/file_contexts)
set(failures "")

# run_case(NAME FILE OLD NEW EXPECT): the files with OLD replaced by NEW in FILE ("" for none);
# EXPECT "pass" or a regular expression that the failure output must match.
function(run_case name file old new expect)
  set(dir "${WORK_DIR}/${name}")
  file(REMOVE_RECURSE "${dir}")
  foreach(rel IN LISTS files)
    file(READ "${SOURCE_DIR}/${rel}" content)
    if(rel STREQUAL file)
      string(REPLACE "${old}" "${new}" changed "${content}")
      if(changed STREQUAL content)
        list(APPEND failures "${name}: the case changes nothing ('${old}' not found in ${rel})")
        set(failures "${failures}" PARENT_SCOPE)
        return()
      endif()
      set(content "${changed}")
    endif()
    file(WRITE "${dir}/${rel}" "${content}")
  endforeach()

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

run_case(as_they_are "" "" "" pass)

# The rule of the first policy, which let the daemon create its file in /data itself.
run_case(rule_on_data_root service/sepolicy/compassd.te
  "allow compassd compassd_data_file:dir"
  "allow compassd system_data_root_file:dir { search write add_name };\nallow compassd compassd_data_file:dir"
  "a rule names system_data_root_file, a type of the platform's policy")
run_case(core_domain service/sepolicy/compassd.te "type compassd, domain;"
  "type compassd, domain, coredomain;" "compassd has the attribute coredomain")
run_case(core_data_type service/sepolicy/compassd.te "type compassd_data_file, file_type, data_file_type;"
  "type compassd_data_file, file_type, data_file_type, core_data_file_type;"
  "compassd_data_file has the attribute core_data_file_type")
run_case(no_domain_transition service/sepolicy/compassd.te "init_daemon_domain(compassd)" ""
  "no init_daemon_domain\\(compassd\\)")

run_case(path_moved_in_bp_only Android.bp "/data/vendor/compassd/zrn_cali" "/data/vendor/compass/zrn_cali"
  "nothing creates /data/vendor/compass, the folder of the calibration file.*/data/vendor/compass and /data/vendor/compass/zrn_cali must get one data type")
run_case(path_in_data_root Android.bp "/data/vendor/compassd/zrn_cali" "/data/zrn_cali"
  "the calibration file /data/zrn_cali \\(COMPASS_CAL_PATH\\) must lie in a folder of the daemon's own below /data/vendor")
run_case(path_directly_in_data_vendor Android.bp "/data/vendor/compassd/zrn_cali" "/data/vendor/zrn_cali"
  "the calibration file /data/vendor/zrn_cali .*must lie in a folder of the daemon's own")

run_case(no_diag_signal service/compassd.rc "/vendor/bin/compassd --diag-signal\n"
  "/vendor/bin/compassd\n" "vendor.compassd does not pass --diag-signal")
run_case(started_by_class service/compassd.rc "    disabled\n" "" "vendor.compassd is not disabled")
run_case(started_unconditionally service/compassd.rc "on boot && property:ro.vendor.compassd.enabled=true"
  "on boot" "no action with a property condition starts vendor.compassd")
run_case(folder_of_another_user service/compassd.rc "0700 system system" "0700 root system"
  "/data/vendor/compassd belongs to root, but vendor.compassd runs as system")
run_case(folder_writable_by_all service/compassd.rc "0700 system system" "0777 system system"
  "/data/vendor/compassd has mode 0777")

run_case(executable_unlabelled service/sepolicy/file_contexts "u:object_r:compassd_exec:s0"
  "u:object_r:vendor_file:s0"
  "gets vendor_file, which compassd.te does not declare.*/vendor/bin/compassd, the executable of vendor.compassd, gets 'vendor_file' instead of compassd_exec")
run_case(label_in_data_root service/sepolicy/file_contexts "/data/vendor/compassd(/.*)?"
  "/data/zrn_cali" "/data/zrn_cali labels a path in /data outside a folder below /data/vendor")

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "check_device_files.cmake misses faults:\n  ${text}\n")
endif()
message(STATUS "check_device_files.cmake catches every kind of fault tried")
