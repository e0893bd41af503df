# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
# The one time every timestamp of a package or an image is set to, so
# that the same commit gives the same bytes: the builder's
# SOURCE_DATE_EPOCH, else the time of the last commit, else, in a tree
# without .git such as a source tarball, the date of VERSION's heading
# in CHANGELOG.md, released or not.  Included, it defines
# ramsoak_source_date_epoch(OUT SOURCE_DIR);
# run as a script, it prints the time for SOURCE_DIR (default: the
# folder above this file):
#
#   cmake [-DSOURCE_DIR=DIR] -P cmake/source_date_epoch.cmake

include(${CMAKE_CURRENT_LIST_DIR}/changelog.cmake)

# The date of VERSION's heading in CHANGELOG.md ("## 1.1.0 - 2027-01-15"
# or "## 1.1.0 - unreleased, begun 2027-01-15"), as seconds since 1970
# at 00:00 UTC.
function(ramsoak_release_epoch out source_dir)
  ramsoak_release_date("${source_dir}" release)
  # Days from 1970-01-01 to the date, in the proleptic Gregorian
  # calendar, with March as the first month of a year.
  set(y ${release_year})
  set(m ${release_month})
  set(d ${release_day})
  if(m LESS_EQUAL 2)
    math(EXPR y "${y} - 1")
    math(EXPR m "${m} + 9")
  else()
    math(EXPR m "${m} - 3")
  endif()
  math(EXPR era "${y} / 400")
  math(EXPR yoe "${y} - ${era} * 400")
  math(EXPR doy "(153 * ${m} + 2) / 5 + ${d} - 1")
  math(EXPR doe "${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy}")
  math(EXPR days "${era} * 146097 + ${doe} - 719468")
  math(EXPR epoch "${days} * 86400")
  set(${out} ${epoch} PARENT_SCOPE)
endfunction()

function(ramsoak_source_date_epoch out source_dir)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(${out} $ENV{SOURCE_DATE_EPOCH} PARENT_SCOPE)
    return()
  endif()
  ramsoak_release_epoch(epoch "${source_dir}")
  find_program(git git)
  if(git AND EXISTS "${source_dir}/.git")
    execute_process(COMMAND ${git} log -1 --format=%ct
        WORKING_DIRECTORY "${source_dir}"
        OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE rc ERROR_QUIET)
    if(rc EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
      set(epoch ${commit_time})
    endif()
  endif()
  set(${out} ${epoch} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT DEFINED SOURCE_DIR)
    get_filename_component(SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}" DIRECTORY)
  endif()
  ramsoak_source_date_epoch(epoch "${SOURCE_DIR}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${epoch}")
endif()
