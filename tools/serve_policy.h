// SPDX-License-Identifier: GPL-2.0-or-later
// What cartlink serve lets a client do: the classes of --allow, the port it
// serves (fixed by -p/-P, or the client's PORTSPEC, also from
// SSH_ORIGINAL_COMMAND under a forced command), and the check of each
// request's words before its job runs. All of it reads what the client
// sent: every refusal is one line.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct serve_classes {
  bool read = true, write = false, run = false, flash = false;
  // "read,run": in the order read, write, run, flash.
  std::string text() const;
  bool allows(const std::string &name) const;
};

// A list --allow took ("read,write"); nullopt: the default, read alone.
serve_classes parse_classes(const std::optional<std::string> &list);

// The class the command of the words needs ("rom flash": "flash", from
// the command table); nullptr for what no client may ask for (serve).
const char *class_needed(const std::vector<std::string> &words);

struct served_port {
  int number = 1;
  std::optional<std::string> device;  // in place of CARTLINK_LPTn
  // "LPT1" or "unix:/tmp/c.sock on LPT1", for messages.
  std::string text() const;
};

// PORTSPEC: 1 to 4 (that LPT entry), or a device as CARTLINK_LPTn takes it
// (which serves as LPT1). False with problem set.
bool parse_portspec(const std::string &setting, served_port &port, std::string &problem);

// The PORTSPEC a forced command's client asked for in SSH_ORIGINAL_COMMAND
// ("cartlink serve --stdio [PORTSPEC]"; "" for none). False with problem
// set for any other command.
bool parse_original_command(const std::string &command, std::string &portspec,
                            std::string &problem);

// The port to serve: the fixed one, which a PORTSPEC may name again but
// not change, or the one asked for, or LPT1. False with problem set.
bool choose_served_port(const std::optional<served_port> &fixed, const std::string &asked,
                        served_port &port, std::string &problem);

// "" when the request's words may run here; otherwise why not, one line.
// Words the command line's parser refuses pass: their run says why, as
// locally.
std::string check_request(const std::vector<std::string> &words, const serve_classes &allowed);

struct cartlink_line;
// A request's words as the command line's parser reads them.
cartlink_line parse_request(const std::vector<std::string> &words);
