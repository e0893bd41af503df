# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
# The headings of CHANGELOG.md, read in this one place.  Each version's
# heading is one of
#
#   ## 1.1.0 - 2027-01-15                    released on that day
#   ## 1.1.0 - unreleased, begun 2027-01-15  not released yet, its heading
#                                            written on that day
#
# Either way the date is the version's for the builds: the manual pages'
# month, the packages' changelogs, and the time of every file where no
# commit gives one (source_date_epoch.cmake), so that a tree builds the
# same bytes from its files alone.  An unreleased version says so in the
# manual pages' footer and the packages' changelogs.
#
# ramsoak_changelog_heading(LINE PREFIX) sets PREFIX_version, the date as
# PREFIX_date (YYYY-MM-DD) and as PREFIX_year, PREFIX_month and
# PREFIX_day, without leading zeros (08 is the day 8), and
# PREFIX_released (TRUE or FALSE), where LINE is a heading;
# PREFIX_version is empty where LINE is not one.  A "## " line of
# neither form stops, naming it: nothing reads past a heading it cannot
# tell the state of.
#
# Run as a script, it prints every heading, newest first, as
# "VERSION YYYY-MM-DD released|unreleased", for SOURCE_DIR (default:
# the folder above this file):
#
#   cmake [-DSOURCE_DIR=DIR] -P cmake/changelog.cmake
function(ramsoak_changelog_heading line prefix)
  set(${prefix}_version "" PARENT_SCOPE)
  if(NOT line MATCHES "^## ")
    return()
  endif()
  set(date "([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])")
  if(line MATCHES "^## ([0-9][^ ]*) - ${date}$")
    set(released TRUE)
  elseif(line MATCHES "^## ([0-9][^ ]*) - unreleased, begun ${date}$")
    set(released FALSE)
  else()
    message(FATAL_ERROR "CHANGELOG.md: the heading \"${line}\" is neither "
        "\"## VERSION - YYYY-MM-DD\" (released) nor "
        "\"## VERSION - unreleased, begun YYYY-MM-DD\"")
  endif()
  set(${prefix}_version ${CMAKE_MATCH_1} PARENT_SCOPE)
  set(${prefix}_date "${CMAKE_MATCH_2}-${CMAKE_MATCH_3}-${CMAKE_MATCH_4}"
      PARENT_SCOPE)
  set(${prefix}_year ${CMAKE_MATCH_2} PARENT_SCOPE)
  math(EXPR month "${CMAKE_MATCH_3}")
  math(EXPR day "${CMAKE_MATCH_4}")
  set(${prefix}_month ${month} PARENT_SCOPE)
  set(${prefix}_day ${day} PARENT_SCOPE)
  set(${prefix}_released ${released} PARENT_SCOPE)
endfunction()

# ramsoak_release_date(SOURCE_DIR PREFIX) sets PREFIX_version to VERSION,
# and PREFIX_date, PREFIX_year, PREFIX_month, PREFIX_day and
# PREFIX_released to those of its heading in CHANGELOG.md, and stops the
# build where there is none, or where any heading is of neither form:
# the configure step, before the packages' changelogs read them all.
function(ramsoak_release_date source_dir prefix)
  file(STRINGS "${source_dir}/VERSION" version LIMIT_COUNT 1)
  file(STRINGS "${source_dir}/CHANGELOG.md" headings REGEX "^## ")
  set(found FALSE)
  foreach(line IN LISTS headings)
    ramsoak_changelog_heading("${line}" h)
    if(h_version STREQUAL version AND NOT found)
      set(found TRUE)
      foreach(part version date year month day released)
        set(${prefix}_${part} ${h_${part}} PARENT_SCOPE)
      endforeach()
    endif()
  endforeach()
  if(found)
    return()
  endif()
  message(FATAL_ERROR "CHANGELOG.md has no heading for ${version}, the "
      "version of VERSION: add \"## ${version} - unreleased, begun "
      "YYYY-MM-DD\" above the others")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT DEFINED SOURCE_DIR)
    get_filename_component(SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}" DIRECTORY)
  endif()
  file(STRINGS "${SOURCE_DIR}/CHANGELOG.md" headings REGEX "^## ")
  foreach(line IN LISTS headings)
    ramsoak_changelog_heading("${line}" h)
    if(h_released)
      set(state released)
    else()
      set(state unreleased)
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo
        "${h_version} ${h_date} ${state}")
  endforeach()
endif()
