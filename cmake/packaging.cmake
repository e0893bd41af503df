# SPDX-License-Identifier: MIT
# The Debian package, made by `cpack -G DEB` in the build folder.
set(RAMSOAK_MAINTAINER "ramsoak maintainers <maintainers@ramsoak.invalid>"
    CACHE STRING "Maintainer named in the packages")

set(CPACK_PACKAGE_NAME ramsoak)
set(CPACK_PACKAGE_VENDOR "ramsoak")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${RAMSOAK_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "take up main memory at a steady, bounded pace")
set(CPACK_PACKAGE_DESCRIPTION
    "ramsoak and ramsoak-quiet make real, predictable memory pressure, for
testing how containers, services and the kernel behave near memory
limits, and for exercising monitoring, alerts, swap and reclaim. Each
requests blocks of 1 MiB, writes every byte so that the memory is
resident, and pauses after each block, until a block limit is reached
or a request is refused. ramsoak reports the running total after every
block and writes at most 50 MiB a second; ramsoak-quiet prints nothing
and writes at most 100 MiB a second.")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${RAMSOAK_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependency on the C library, worked out from the programs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
