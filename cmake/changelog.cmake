# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
# The headings of CHANGELOG.md, "## VERSION - YYYY-MM-DD", read in this
# one place.
#
# ramsoak_changelog_heading(LINE PREFIX) sets PREFIX_version and the
# date's PREFIX_year, PREFIX_month and PREFIX_day, without leading zeros
# (08 is the day 8), where LINE is a heading; PREFIX_version is empty
# where it is not.
function(ramsoak_changelog_heading line prefix)
  set(${prefix}_version "" PARENT_SCOPE)
  if(line MATCHES
      "^## ([0-9][^ ]*) - ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
    set(${prefix}_version ${CMAKE_MATCH_1} PARENT_SCOPE)
    set(${prefix}_year ${CMAKE_MATCH_2} PARENT_SCOPE)
    math(EXPR month "${CMAKE_MATCH_3}")
    math(EXPR day "${CMAKE_MATCH_4}")
    set(${prefix}_month ${month} PARENT_SCOPE)
    set(${prefix}_day ${day} PARENT_SCOPE)
  endif()
endfunction()

# ramsoak_release_date(SOURCE_DIR PREFIX) sets PREFIX_version to VERSION
# and PREFIX_year, PREFIX_month and PREFIX_day to the date of its heading
# in CHANGELOG.md, and stops the build where there is none.
function(ramsoak_release_date source_dir prefix)
  file(STRINGS "${source_dir}/VERSION" version LIMIT_COUNT 1)
  file(STRINGS "${source_dir}/CHANGELOG.md" headings REGEX "^## ")
  foreach(line IN LISTS headings)
    ramsoak_changelog_heading("${line}" h)
    if(h_version STREQUAL version)
      foreach(part version year month day)
        set(${prefix}_${part} ${h_${part}} PARENT_SCOPE)
      endforeach()
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "CHANGELOG.md has no heading for ${version}")
endfunction()
