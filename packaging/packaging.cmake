# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
# The packages, made by `cpack -G DEB` and `cpack -G RPM` in the build
# folder, and the documents that go with the programs.
#
# What is installed comes in components: `programs` (the programs and
# their manual pages) and `license` go into a plain `cmake --install`;
# `deb` and `rpm` are each package's own form of the licence and the
# changelog, and are installed only into that package.
set(RAMSOAK_MAINTAINER "ramsoak maintainers <maintainers@ramsoak.invalid>"
    CACHE STRING "Maintainer named in the packages")

set(docs_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/ramsoak)
set(package_docs ${CMAKE_CURRENT_LIST_DIR}/package_docs.cmake)
set(docs_out ${PROJECT_BINARY_DIR}/package-docs)

install(FILES LICENSE DESTINATION ${docs_dir} COMPONENT license)

# The installed programs keep no compiler ident: Debian's tools strip the
# .comment section too.
install(CODE "
  foreach(program ramsoak ramsoak-quiet)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
        RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR \"objcopy could not remove the .comment of \${program}: \${failed}\")
    endif()
  endforeach()
" COMPONENT programs)

# Each document written by package_docs.cmake: name, source, kind.
function(ramsoak_package_doc out source doc)
  add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DDOC=${doc} -DSOURCE=${source}
          -DOUTPUT=${out} "-DMAINTAINER=${RAMSOAK_MAINTAINER}"
          -P ${package_docs}
      DEPENDS ${source} ${package_docs}
          ${PROJECT_SOURCE_DIR}/cmake/changelog.cmake
      COMMENT "Writing ${doc}"
      VERBATIM)
endfunction()

ramsoak_package_doc(${docs_out}/copyright ${PROJECT_SOURCE_DIR}/LICENSE
    copyright)
ramsoak_package_doc(${docs_out}/changelog
    ${PROJECT_SOURCE_DIR}/CHANGELOG.md deb-changelog)
ramsoak_package_doc(${docs_out}/rpm-changelog
    ${PROJECT_SOURCE_DIR}/CHANGELOG.md rpm-changelog)
# A native package's changelog is installed compressed, without the name
# and time that would make builds differ.
add_custom_command(OUTPUT ${docs_out}/changelog.gz
    COMMAND ${GZIP} -9nkf ${docs_out}/changelog
    DEPENDS ${docs_out}/changelog
    VERBATIM)
add_custom_target(package_docs ALL DEPENDS
    ${docs_out}/copyright ${docs_out}/changelog.gz ${docs_out}/rpm-changelog)

install(FILES ${docs_out}/copyright ${docs_out}/changelog.gz
    DESTINATION ${docs_dir} COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES LICENSE
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/licenses/ramsoak
    COMPONENT rpm EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME ramsoak)
set(CPACK_PACKAGE_VENDOR "ramsoak")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${RAMSOAK_MAINTAINER})
# The summary, and the description after it, from packaging/description.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
file(READ ${PROJECT_SOURCE_DIR}/packaging/description ramsoak_description)
string(REGEX REPLACE "^[^\n]*\n\n" "" ramsoak_description
    "${ramsoak_description}")
string(STRIP "${ramsoak_description}" CPACK_PACKAGE_DESCRIPTION)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)

# CPack's default names, which ramsoak_tools.artefacts spells for every
# script: release/build stops where CPack makes another.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${RAMSOAK_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependency on the C library, worked out from the programs by
# dpkg-shlibdeps; a cross build has no dpkg records of the target's C
# library, so there CPackProjectConfig.cmake reads it off the programs.
if(NOT CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

# The architecture the programs are built for, which a cross build's
# packages must name in place of the build machine's: Debian's and the
# RPM's names of it, from its row in ARCHITECTURES (which gives - where
# the RPM distributions ship none).
if(CMAKE_CROSSCOMPILING)
  include(${PROJECT_SOURCE_DIR}/cmake/architectures.cmake)
  ramsoak_architecture(target uname ${CMAKE_SYSTEM_PROCESSOR})
  if(NOT target_FOUND)
    ramsoak_architecture(target debian ${CMAKE_SYSTEM_PROCESSOR})
  endif()
  if(target_FOUND)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${target_debian})
    if(NOT target_rpm STREQUAL "-")
      set(CPACK_RPM_PACKAGE_ARCHITECTURE ${target_rpm})
    endif()
  endif()
  if(NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    message(WARNING "No package architecture is known for "
        "${CMAKE_SYSTEM_PROCESSOR}: the packages will name the build "
        "machine's")
  endif()
endif()

# As the .deb's; the release, 1, is in ramsoak_tools.artefacts' name too.
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP "Development/Tools")
set(CPACK_RPM_PACKAGE_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RPM_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
# The build time, file times and build host come from SOURCE_DATE_EPOCH
# too, as rpmbuild can do, so that the RPM is as reproducible as the
# Debian package.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${RAMSOAK_MAINTAINER}
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define _buildhost ramsoak")
# rpmbuild strips with the build machine's tools; a cross build's
# programs need the target's.
if(CMAKE_CROSSCOMPILING AND CMAKE_STRIP AND CMAKE_OBJDUMP)
  string(APPEND CPACK_RPM_SPEC_MORE_DEFINE "
%define __strip ${CMAKE_STRIP}
%define __objdump ${CMAKE_OBJDUMP}")
endif()
set(CPACK_RPM_CHANGELOG_FILE ${docs_out}/rpm-changelog)
set(CPACK_RPM_USER_FILELIST
    "%license /usr/${CMAKE_INSTALL_DATAROOTDIR}/licenses/ramsoak/LICENSE")
# Folders the system's own packages own.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/man /usr/share/man/man1 /usr/share/licenses)

# The RPM is made from a static build, whose programs need no C library
# of the system's: it installs on every RPM distribution, old and new.
# They hold the C library and GCC's runtime support, whose notices go
# with them, as %license; ramsoak_tools/notices.py reads which Debian packages
# the compiler links them from.
set(RAMSOAK_NOTICES "")
if(RAMSOAK_STATIC)
  find_package(Python3 COMPONENTS Interpreter)
  find_program(RAMSOAK_DPKG_QUERY dpkg-query)
  if(Python3_Interpreter_FOUND AND RAMSOAK_DPKG_QUERY)
    set(RAMSOAK_NOTICES ${PROJECT_BINARY_DIR}/notices)
    # What the notices are made of besides the tree: the packages the
    # compiler links from, their versions and the files copied from
    # them, read at every build and rewritten only when they change, so
    # that an upgrade of the C library or GCC remakes the notices.
    set(notices_inputs ${PROJECT_BINARY_DIR}/notices-inputs)
    add_custom_target(notices-inputs
        COMMAND ${Python3_EXECUTABLE} -m ramsoak_tools.notices --inputs
            ${CMAKE_CXX_COMPILER} ${notices_inputs}
        BYPRODUCTS ${notices_inputs}
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        VERBATIM)
    add_custom_command(OUTPUT ${RAMSOAK_NOTICES}/SOURCES
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${RAMSOAK_NOTICES}
        COMMAND ${Python3_EXECUTABLE} -m ramsoak_tools.notices
            ${CMAKE_CXX_COMPILER} ${RAMSOAK_NOTICES}
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        # The code that writes them, and VERSION, since SOURCES names the
        # source tarball of this version.
        DEPENDS ${PROJECT_SOURCE_DIR}/ramsoak_tools/notices.py
            ${PROJECT_SOURCE_DIR}/ramsoak_tools/artefacts.py
            ${PROJECT_SOURCE_DIR}/ramsoak_tools/project.py
            ${PROJECT_SOURCE_DIR}/VERSION ${notices_inputs}
        COMMENT "Writing the notices of what the static programs hold"
        VERBATIM)
    add_custom_target(notices ALL DEPENDS ${RAMSOAK_NOTICES}/SOURCES)
    add_dependencies(notices notices-inputs)
    install(DIRECTORY ${RAMSOAK_NOTICES}/
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/licenses/ramsoak
        COMPONENT rpm EXCLUDE_FROM_ALL)
  else()
    message(WARNING "No python3 or dpkg-query: the RPM of this static "
        "build will lack the notices of the C library and libgcc")
  endif()
  # A static PIE has a GNU hash table but no dynamic loader to need.
  string(APPEND CPACK_RPM_SPEC_MORE_DEFINE "
%global __requires_exclude ^rtld[(]GNU_HASH[)]$")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/CPackProjectConfig.cmake.in
    ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake @ONLY)

include(CPack)
