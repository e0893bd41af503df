# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
# ARCHITECTURES as CMake reads it, each column by the name its first row
# gives it:
#
#   ramsoak_architecture(arch uname ${CMAKE_SYSTEM_PROCESSOR})
#
# sets arch_debian, arch_uname, arch_rpm and the other columns to those
# of the first row whose column `uname` holds the value, and arch_FOUND
# to whether there is one.
function(ramsoak_architecture prefix column value)
  file(STRINGS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../ARCHITECTURES rows
      REGEX "^[^#]")
  list(POP_FRONT rows heading)
  string(REGEX REPLACE " +" ";" names "${heading}")
  list(FIND names ${column} at)
  if(at EQUAL -1)
    message(FATAL_ERROR "ARCHITECTURES: no column ${column}")
  endif()
  set(${prefix}_FOUND FALSE PARENT_SCOPE)
  foreach(row IN LISTS rows)
    string(REGEX REPLACE " +" ";" values "${row}")
    list(GET values ${at} found)
    if(found STREQUAL value)
      foreach(name IN LISTS names)
        list(FIND names ${name} i)
        list(GET values ${i} v)
        set(${prefix}_${name} ${v} PARENT_SCOPE)
      endforeach()
      set(${prefix}_FOUND TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()
