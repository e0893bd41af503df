// SPDX-FileCopyrightText: 2026 The ramsoak authors
// SPDX-License-Identifier: MIT
// Which sanitizers this translation unit is compiled with, as g++ and
// clang each tell it: RAMSOAK_ASAN and RAMSOAK_UBSAN are defined to 1
// under the address and the undefined-behaviour sanitizer.  g++ has no
// macro for the latter.
#ifndef RAMSOAK_SANITIZERS_H
#define RAMSOAK_SANITIZERS_H

#if defined(__SANITIZE_ADDRESS__)
#define RAMSOAK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RAMSOAK_ASAN 1
#endif
#endif

#if defined(__has_feature)
#if __has_feature(undefined_behavior_sanitizer)
#define RAMSOAK_UBSAN 1
#endif
#endif

#endif
