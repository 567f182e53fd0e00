// SPDX-License-Identifier: GPL-2.0-or-later
// Keeps every cartlink run with --json that a test makes, for the check of
// all their JSON objects against the installed schema (tests/json): when
// CARTLINK_TEST_JSON_RECORDS names a directory (ctest sets it), each such
// run leaves one file there with its argv, exit status and stdout.
#pragma once

#include <string>
#include <vector>

struct process_result;

void record_json_run(const std::vector<std::string> &argv, bool out_captured,
                     const process_result &result);
