# Checks that the includes of the product run only down the floors of its layout.
#
#   cmake -DSOURCE_DIR=<repository root> -P tests/repo/check_floors.cmake
#
# Floors, from the ground up (README.md, "Map of the code"):
#   core/                 includes nothing else of the project
#   calib/, orient/       core/ (side by side: neither includes the other)
#   algo/                 core/, calib/, orient/
#   service/              the floors above and algo/
#   tools/                everything of the product, and tools/
# A file may include its own folder. tests/, bench/ and fuzz/ stand beside the product and may
# include any of it; no product file may include them. Every `#include "..."` of every .h and
# .cpp file below these folders is read as text; a path outside the repository (a system
# header in quotes) is left alone.
cmake_minimum_required(VERSION 3.20)

if(NOT DEFINED SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<repository root> -P check_floors.cmake")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

set(allowed_core "core")
set(allowed_calib "core;calib")
set(allowed_orient "core;orient")
set(allowed_algo "core;calib;orient;algo")
set(allowed_service "core;calib;orient;algo;service")
set(allowed_tools "core;calib;orient;algo;service;tools")
set(project_folders core calib orient algo service tools tests bench fuzz)

set(errors "")
set(checked 0)
foreach(floor core calib orient algo service tools)
  file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${floor}/*.h"
       "${SOURCE_DIR}/${floor}/*.cpp")
  foreach(src IN LISTS sources)
    file(STRINGS "${SOURCE_DIR}/${src}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" target "${line}")
      string(REGEX MATCH "^[^/]+" top "${target}")
      if(NOT top IN_LIST project_folders OR NOT EXISTS "${SOURCE_DIR}/${target}")
        continue()
      endif()
      math(EXPR checked "${checked} + 1")
      if(NOT top IN_LIST allowed_${floor})
        list(APPEND errors "${src} includes ${target}: ${floor}/ may include only ${allowed_${floor}}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "no include of the project found under ${SOURCE_DIR}: wrong SOURCE_DIR?")
endif()
if(errors)
  list(JOIN errors "\n  " text)
  message(FATAL_ERROR "includes that run up the floors:\n  ${text}")
endif()
message(STATUS "${checked} includes checked: every one runs down the floors")
