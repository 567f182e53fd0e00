// SPDX-License-Identifier: GPL-2.0-or-later
// For tests that run a program under a limit of address space (ulimit -v,
// RLIMIT_AS): AddressSanitizer reserves far more address space than any
// such limit leaves, so under it they are skipped.
#pragma once

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#define CARTLINK_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CARTLINK_UNDER_ASAN 1
#endif
#endif

#ifdef CARTLINK_UNDER_ASAN
#define SKIP_WHERE_ADDRESS_SPACE_CANNOT_BE_LIMITED() \
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit leaves"
#else
#define SKIP_WHERE_ADDRESS_SPACE_CANNOT_BE_LIMITED() (void)0
#endif
