// SPDX-License-Identifier: GPL-2.0-or-later
// Only this file sees the versions, so a new version rebuilds one object.
#include "cartlink_build_info.h"

#include "cartlink_build_date.h"

const char *cartlink_version_text() { return CARTLINK_VERSION; }
const char *libieee1284_version_text() { return CARTLINK_IEEE1284_VERSION; }
const char *cartlink_build_date_text() { return CARTLINK_COMMAND_BUILD_DATE; }
