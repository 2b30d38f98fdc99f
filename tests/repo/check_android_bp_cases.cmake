# Shows that check_android_bp.cmake catches each kind of drift: a small repository is written to
# WORK_DIR, consistent at first, then changed one way at a time, and the check must fail with a
# message that names the module and what differs (or pass, for the consistent tree).
#
#   cmake -DCHECKER=<check_android_bp.cmake> -DWORK_DIR=<scratch folder> -P check_android_bp_cases.cmake
cmake_minimum_required(VERSION 3.20)

set(root_cmake [=[
option(QUIET_MODE "A build option of the device code" OFF)
add_library(compass_flags INTERFACE)
target_compile_options(compass_flags INTERFACE -Wall -ffp-contract=off)
if(WITH_SANITIZER)
  target_compile_options(compass_flags INTERFACE ${SANITIZER_FLAGS})
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND (A OR B))
  target_compile_options(compass_flags INTERFACE -fno-tree-vectorize)
endif()
add_subdirectory(core)
]=])

set(core_cmake [=[
# A comment that mentions add_library(ghost ghost.cpp) is not a target.
add_library(core STATIC
  a.cpp
  b.cpp   # the second source
  core.h
)
target_link_libraries(core PUBLIC compass_flags)

add_library(extra STATIC c.cpp)
target_link_libraries(extra PRIVATE core)
target_compile_definitions(extra PRIVATE QUIET_MODE=$<BOOL:${QUIET_MODE}> OTHER=1)

if(HAVE_LOG)
  add_executable(compassd main.cpp)
  target_link_libraries(compassd PRIVATE extra ${LOG_LIBRARY})
endif()
]=])

set(tests_cmake [=[
function(compass_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
endfunction()
add_library(GTest::gtest ALIAS gtest)
]=])

set(unit_cmake [=[
compass_add_test(unit_tests
  SOURCES
    test_a.cpp
  LIBS extra
)
]=])

set(tool_cmake [=[
set(TOOL_SOURCES main.cpp)
add_executable(compass-tool ${TOOL_SOURCES})
target_link_libraries(compass-tool PRIVATE core)
target_compile_options(compass_flags INTERFACE -fsanitize=fuzzer-no-link)
]=])

# A host tool that Android.bp builds too (HOST_TOOLS), with a host-only library of its own.
set(view_cmake [=[
add_library(viewkit STATIC kit.cpp)
target_link_libraries(viewkit PUBLIC compass_flags)
add_executable(compass-view view.cpp)
target_link_libraries(compass-view PRIVATE viewkit core)
]=])

set(android_bp [=[
// Mirrors the CMake build.
package {
    default_applicable_licenses: ["fixture_license"],
}

license {
    name: "fixture_license",
    license_kinds: ["SPDX-license-identifier-Apache-2.0"],
    license_text: ["LICENSE"],
}

cc_defaults {
    name: "compass_defaults",
    cflags: ["-Wall", "-ffp-contract=off", "-DCOMPASS_CAL_PATH=\"/data/vendor/x/cal\""],
}

cc_defaults {
    name: "library_defaults",
    defaults: ["compass_defaults"],
    host_supported: true,
}

cc_library_static {
    name: "libcompass_core",
    defaults: ["library_defaults"],
    srcs: ["core/a.cpp", "core/b.cpp"],
}

/* The second library. */
cc_library_static {
    name: "libcompass_extra",
    defaults: ["compass_defaults"],
    srcs: ["core/c.cpp"],
    static_libs: ["libcompass_core"],
    cflags: ["-DQUIET_MODE=0"],
}

cc_binary {
    name: "compassd",
    defaults: ["compass_defaults"],
    srcs: ["core/main.cpp"],
    static_libs: ["libcompass_extra", "libcompass_core"],
    shared_libs: ["liblog"],
    target: {
        android: {
            cflags: ["-DDEVICE"],
        },
    },
}

cc_test {
    name: "compass_unit_tests",
    defaults: ["compass_defaults"],
    srcs: ["tests/unit/test_a.cpp"],
    static_libs: ["libcompass_extra", "libcompass_core"],
}

cc_library_host_static {
    name: "libcompass_viewkit",
    defaults: ["compass_defaults"],
    srcs: ["tools/view/kit.cpp"],
}

cc_binary_host {
    name: "compass-view",
    defaults: ["compass_defaults"],
    srcs: ["tools/view/view.cpp"],
    static_libs: ["libcompass_viewkit", "libcompass_core"],
}
]=])

set(failures "")
set(device_options "")  # the fixture's device build keeps every option's default

# run_case(NAME FILE OLD NEW EXPECT): writes the tree with OLD replaced by NEW in FILE (one of
# root core tests unit tool view bp; "" for none) and runs the check. EXPECT "pass" or a regular
# expression that the failure output must match.
function(run_case name file old new expect)
  set(dir "${WORK_DIR}/${name}")
  file(REMOVE_RECURSE "${dir}")
  foreach(part root core tests unit tool view bp)
    if(part STREQUAL "bp")
      set(content "${android_bp}")
    else()
      set(content "${${part}_cmake}")
    endif()
    if(part STREQUAL file)
      string(REPLACE "${old}" "${new}" changed "${content}")
      if(changed STREQUAL content)
        list(APPEND failures "${name}: the case changes nothing ('${old}' not found)")
        set(failures "${failures}" PARENT_SCOPE)
        return()
      endif()
      set(content "${changed}")
    endif()
    set(path_root "CMakeLists.txt")
    set(path_core "core/CMakeLists.txt")
    set(path_tests "tests/CMakeLists.txt")
    set(path_unit "tests/unit/CMakeLists.txt")
    set(path_tool "tools/tool/CMakeLists.txt")
    set(path_view "tools/view/CMakeLists.txt")
    set(path_bp "Android.bp")
    file(WRITE "${dir}/${path_${part}}" "${content}")
  endforeach()

  file(WRITE "${dir}/LICENSE" "the licence text\n")

  execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${dir} -DHOST_TOOLS=compass-view
                          "-DDEVICE_OPTIONS=${device_options}" -P "${CHECKER}"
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

# The consistent tree passes: comments, headers in a source list, a conditional target, flags
# given under a condition or by a host-only folder, the helper's own body, aliases, nested maps
# in Android.bp and the host tool (whose sources may come through a variable) are all handled.
run_case(consistent "" "" "" pass)

run_case(source_added_to_cmake core "b.cpp   #" "b.cpp d.cpp #"
  "\"libcompass_core\" lacks in srcs what CMake library core .* compiles: core/d.cpp")
run_case(stale_source_in_bp bp "\"core/b.cpp\"" "\"core/b.cpp\", \"core/old.cpp\""
  "\"libcompass_core\" has in srcs what CMake library core .* does not compile: core/old.cpp")
run_case(test_source_added unit "test_a.cpp" "test_a.cpp test_b.cpp"
  "\"compass_unit_tests\" lacks in srcs .*tests/unit/test_b.cpp")
run_case(new_library core "add_library(extra" "add_library(fresh STATIC f.cpp)\nadd_library(extra"
  "no cc_library_static \"libcompass_fresh\" for CMake library fresh \\(core/CMakeLists.txt\\), which compiles core/f.cpp")
run_case(new_test unit ")\n" ")\ncompass_add_test(more_tests SOURCES m.cpp LIBS core)\n"
  "no cc_test \"compass_more_tests\" for CMake test more_tests")
run_case(stale_module bp "cc_test {" "cc_library_static {\n name: \"libcompass_gone\",\n srcs: [\"gone.cpp\"],\n}\ncc_test {"
  "cc_library_static \"libcompass_gone\" stands for no target of the CMake device build")
run_case(wrong_module_type bp "cc_binary {" "cc_library_shared {"
  "\"compassd\" is a cc_library_shared, but CMake executable compassd .* needs a cc_binary")
run_case(library_dependency_added core "target_link_libraries(extra PRIVATE core)"
  "target_link_libraries(extra PRIVATE core)\nadd_library(base STATIC base.cpp)\ntarget_link_libraries(core PUBLIC base)"
  "\"libcompass_core\" lacks in static_libs what CMake library core .* links directly: libcompass_base.*\"compassd\" lacks in static_libs .* libcompass_base")
run_case(binary_lacks_indirect_library bp "static_libs: [\"libcompass_extra\", \"libcompass_core\"],\n    shared_libs"
  "static_libs: [\"libcompass_extra\"],\n    shared_libs"
  "\"compassd\" lacks in static_libs what CMake executable compassd .* links, directly or through other libraries: libcompass_core")
run_case(surplus_library bp "srcs: [\"core/c.cpp\"],\n    static_libs: [\"libcompass_core\"]"
  "srcs: [\"core/c.cpp\"],\n    static_libs: [\"libcompass_core\", \"libcompass_extra\"]"
  "\"libcompass_extra\" has in static_libs what CMake library extra .* does not link: libcompass_extra")
run_case(flag_added_to_cmake root "-Wall -ffp" "-Wall -Wextra -ffp"
  "every target -Wextra \\(compass_flags\\), but these modules do not get it through their cflags or defaults: libcompass_core, libcompass_extra, compassd, compass_unit_tests")
run_case(sources_through_variable core "add_library(extra STATIC c.cpp)" "add_library(extra STATIC \${EXTRA_SOURCES})"
  "library extra names its sources through '\\$\\{EXTRA_SOURCES\\}': list them explicitly")
run_case(fp_contract_dropped_from_cmake root "-Wall -ffp-contract=off" "-Wall"
  "CMakeLists.txt: compass_flags must give every target -ffp-contract=off")
run_case(fp_contract_dropped_from_bp bp "\"-Wall\", \"-ffp-contract=off\"," "\"-Wall\","
  "every target -ffp-contract=off \\(compass_flags\\), but these modules do not get it .*: libcompass_core, libcompass_extra, compassd, compass_unit_tests, compass-view, libcompass_viewkit")
run_case(fast_math_in_nested_map bp "cflags: [\"-DDEVICE\"]" "cflags: [\"-DDEVICE\", \"-ffast-math\"]"
  "Android.bp: -ffast-math lets the compiler change floating-point results")
run_case(fast_math_in_cmake tool "target_link_libraries(compass-tool PRIVATE core)"
  "target_link_libraries(compass-tool PRIVATE core)\ntarget_compile_options(compass-tool PRIVATE -ffp-contract=fast)"
  "tools/tool/CMakeLists.txt: target_compile_options\\(compass-tool ...\\) gives -ffp-contract=fast")
run_case(second_cal_path bp "srcs: [\"core/c.cpp\"],"
  "srcs: [\"core/c.cpp\"],\n    cflags: [\"-DCOMPASS_CAL_PATH=\\\"/data/cal\\\"\"],"
  "\"libcompass_extra\" gets 2 definitions of COMPASS_CAL_PATH")
run_case(no_licence bp "default_applicable_licenses: [\"fixture_license\"]," ""
  "no package module with default_applicable_licenses")
run_case(licence_text_missing bp "license_text: [\"LICENSE\"]" "license_text: [\"COPYING\"]"
  "license \"fixture_license\" names COPYING in license_text, which does not exist")
run_case(host_tool_source_added view "view.cpp)" "view.cpp more.cpp)"
  "\"compass-view\" lacks in srcs what CMake executable compass-view .* compiles: tools/view/more.cpp")
run_case(host_tool_without_module bp "name: \"compass-view\"" "name: \"compass-viewer\""
  "no cc_binary_host \"compass-view\" for CMake executable compass-view.*cc_binary_host \"compass-viewer\" stands for no target")
run_case(host_tool_library_without_host_variant bp "    host_supported: true,\n" ""
  "\"libcompass_core\" needs host_supported: true .*, as the host tool compass-view links it")
run_case(duplicate_source bp "\"core/a.cpp\", \"core/b.cpp\"" "\"core/a.cpp\", \"core/b.cpp\", \"core/a.cpp\""
  "\"libcompass_core\" lists a source twice")

# Build options: the module gets the option's default, and only where the target defines it.
run_case(option_default_changed root "\"A build option of the device code\" OFF" "\"A build option of the device code\" ON"
  "\"libcompass_extra\" lacks -DQUIET_MODE=1 in its cflags: CMake library extra .* defines QUIET_MODE from the option QUIET_MODE, whose default is ON")
run_case(option_missing_in_bp bp "cflags: [\"-DQUIET_MODE=0\"]," ""
  "\"libcompass_extra\" lacks -DQUIET_MODE=0 in its cflags")
run_case(option_on_other_module bp "srcs: [\"core/a.cpp\", \"core/b.cpp\"],"
  "srcs: [\"core/a.cpp\", \"core/b.cpp\"],\n    cflags: [\"-DQUIET_MODE=0\"],"
  "\"libcompass_core\" sets -DQUIET_MODE=0, but CMake library core .* does not define QUIET_MODE")

# An option that the device build sets otherwise: the module gets the device build's value.
set(device_options "QUIET_MODE=ON")
run_case(device_option_not_set "" "" ""
  "\"libcompass_extra\" lacks -DQUIET_MODE=1 in its cflags: CMake library extra .* defines QUIET_MODE from the option QUIET_MODE, which the device build sets ON")
run_case(device_option_set bp "cflags: [\"-DQUIET_MODE=0\"]" "cflags: [\"-DQUIET_MODE=1\"]" pass)
set(device_options "QUIET_MODE=ON,LOUD_MODE=OFF")
run_case(device_option_unknown bp "cflags: [\"-DQUIET_MODE=0\"]" "cflags: [\"-DQUIET_MODE=1\"]"
  "DEVICE_OPTIONS names LOUD_MODE, which no option\\(\\) declares")
set(device_options "")

# A test that links a host-only library is host-only too, and has no place in Android.bp.
set(tool_cmake "${tool_cmake}add_library(toolkit STATIC kit.cpp)\n")
set(unit_cmake "${unit_cmake}compass_add_test(tool_tests SOURCES t.cpp LIBS extra toolkit)\n")
run_case(test_of_host_library "" "" "" pass)
run_case(module_for_host_only_test bp "cc_test {" "cc_test {\n name: \"compass_tool_tests\",\n srcs: [\"tests/unit/t.cpp\"],\n}\ncc_test {"
  "cc_test \"compass_tool_tests\" stands for no target of the CMake device build")

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "check_android_bp.cmake misses drift:\n  ${text}\n")
endif()
message(STATUS "check_android_bp.cmake catches every kind of drift tried")
