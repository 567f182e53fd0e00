// SPDX-License-Identifier: GPL-2.0-or-later
// The cartlink command's help and version texts.
#pragma once

#include <string>

// The overview of every command and option (cartlink --help).
std::string cartlink_help();

// The help of one command ("rom" covers its three sub-commands), or ""
// when there is no such command.
std::string cartlink_command_help(const std::string &command);

// "cartlink VERSION\nbuilt DATE, against libieee1284 VERSION\n": the date
// cartlink was built, and the libieee1284 package it was built against.
std::string cartlink_version();
