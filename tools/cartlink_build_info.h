// SPDX-License-Identifier: GPL-2.0-or-later
// What the build knows about itself, for cartlink --version.
#pragma once

const char *cartlink_version_text();
const char *libieee1284_version_text();
