# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
# Writes the packages' own forms of the project's documents, so that
# CHANGELOG.md and LICENSE stay the one place each is kept:
#
#   cmake -DDOC=deb-changelog -DSOURCE=CHANGELOG.md -DOUTPUT=F -DMAINTAINER=M -P ...
#   cmake -DDOC=rpm-changelog -DSOURCE=CHANGELOG.md -DOUTPUT=F -DMAINTAINER=M -P ...
#   cmake -DDOC=copyright -DSOURCE=LICENSE -DOUTPUT=F -DMAINTAINER=M -P ...
#
# deb-changelog is the changelog of a native Debian package, rpm-changelog
# the body of an RPM's %changelog, copyright Debian's machine-readable
# copyright file.
cmake_minimum_required(VERSION 3.18...3.25)
cmake_policy(SET CMP0007 NEW)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/changelog.cmake)

foreach(var DOC SOURCE OUTPUT MAINTAINER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "package_docs: ${var} is not set")
  endif()
endforeach()

# The lines of a file, blank ones kept; semicolons survive as \;.
function(read_lines path out)
  file(READ "${path}" text)
  string(REPLACE ";" "\\;" text "${text}")
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# The day of the week of a date, as its English abbreviation.
function(weekday year month day out)
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  if(month LESS 3)
    math(EXPR year "${year} - 1")
  endif()
  math(EXPR index "${month} - 1")
  list(GET offsets ${index} offset)
  math(EXPR n "(${year} + ${year} / 4 - ${year} / 100 + ${year} / 400 \
      + ${offset} + ${day}) % 7")
  set(names Sun Mon Tue Wed Thu Fri Sat)
  list(GET names ${n} name)
  set(${out} ${name} PARENT_SCOPE)
endfunction()

set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)

# One version's first and last lines, in the format asked for.  A
# version not released yet is Debian's UNRELEASED, as dch writes it.
function(entry_head version year month day released out)
  weekday(${year} ${month} ${day} wd)
  math(EXPR m "${month} - 1")
  list(GET month_names ${m} mon)
  if(DOC STREQUAL "deb-changelog")
    if(released)
      set(distribution unstable)
    else()
      set(distribution UNRELEASED)
    endif()
    set(head "ramsoak (${version}) ${distribution}; urgency=medium\n\n")
    set(tail "\n -- ${MAINTAINER}  ${wd}, ${day} ${mon} ${year} 00:00:00 +0000\n")
  else()
    set(head "* ${wd} ${mon} ${day} ${year} ${MAINTAINER} - ${version}-1\n")
    set(tail "")
  endif()
  set(${out}_head "${head}" PARENT_SCOPE)
  set(${out}_tail "${tail}" PARENT_SCOPE)
endfunction()

function(write_changelog)
  # How an item begins, and how its further lines do.
  if(DOC STREQUAL "deb-changelog")
    set(item "  * ")
    set(more "    ")
  else()
    set(item "- ")
    set(more "  ")
  endif()
  set(unreleased "Not released yet: a build of the version in the making.")
  read_lines("${SOURCE}" lines)
  set(result "")
  set(open_tail "")
  set(entries 0)
  foreach(line IN LISTS lines)
    ramsoak_changelog_heading("${line}" h)
    if(h_version)
      entry_head(${h_version} ${h_year} ${h_month} ${h_day} ${h_released} e)
      if(entries GREATER 0)
        string(APPEND result "${open_tail}\n")
      endif()
      string(APPEND result "${e_head}")
      # In words too, first, for the RPM, which has no such field.
      if(NOT h_released)
        string(APPEND result "${item}${unreleased}\n")
      endif()
      set(open_tail "${e_tail}")
      math(EXPR entries "${entries} + 1")
    elseif(entries GREATER 0 AND line MATCHES "^- (.*)$")
      string(APPEND result "${item}${CMAKE_MATCH_1}\n")
    elseif(entries GREATER 0 AND line MATCHES "^  (.*)$")
      string(APPEND result "${more}${CMAKE_MATCH_1}\n")
    endif()
  endforeach()
  if(entries EQUAL 0)
    message(FATAL_ERROR "package_docs: no version heading in ${SOURCE}")
  endif()
  string(APPEND result "${open_tail}")
  file(WRITE "${OUTPUT}" "${result}")
endfunction()

# Debian's copyright file: the licence text of LICENSE below its first
# lines (title and copyright notice), indented as the format wants.
function(write_copyright)
  read_lines("${SOURCE}" lines)
  set(body "")
  set(started FALSE)
  foreach(line IN LISTS lines)
    if(NOT started)
      if(line MATCHES "^Permission")
        set(started TRUE)
      else()
        continue()
      endif()
    endif()
    if(line STREQUAL "")
      string(APPEND body " .\n")
    else()
      string(APPEND body " ${line}\n")
    endif()
  endforeach()
  file(WRITE "${OUTPUT}"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ramsoak
Upstream-Contact: ${MAINTAINER}

Files: *
Copyright: 2026 The ramsoak authors
License: MIT

License: MIT
${body}")
endfunction()

if(DOC MATCHES "^(deb|rpm)-changelog$")
  write_changelog()
elseif(DOC STREQUAL "copyright")
  write_copyright()
else()
  message(FATAL_ERROR "package_docs: unknown DOC=${DOC}")
endif()
