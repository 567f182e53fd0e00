// SPDX-License-Identifier: GPL-2.0-or-later
// The banner's build date, set when the project is configured.
#include "front_end.h"

#ifndef CARTLINK_BUILD_DATE
#define CARTLINK_BUILD_DATE "Jan 31 2000"
#endif

const char *build_date_text() { return CARTLINK_BUILD_DATE; }
