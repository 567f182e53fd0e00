// SPDX-License-Identifier: GPL-2.0-or-later
// What the build knows about itself, for cartlink --version.
#pragma once

const char *cartlink_version_text();
// The version of the libieee1284 package the build was made against.
const char *libieee1284_version_text();
// cartlink's build date, YYYY-MM-DD (the source date of a reproducible build).
const char *cartlink_build_date_text();
