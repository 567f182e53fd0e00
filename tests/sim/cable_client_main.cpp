// SPDX-License-Identifier: GPL-2.0-or-later
// A small tool for the cartsim tests: talks to the cartridge on LPT1 through
// the real link library and prints what each step returned, one line each.
//   connect | mode | version | rom | flash | exec ADDR
//   write ADDR HEXBYTES | read ADDR LEN
//   stop (SIGSTOP to itself: the test continues it)
// Exits with 0 when no step failed (a negative result), else 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <signal.h>

#include "cartlink.h"

int main(int argc, char **argv) {
  link_select_port(lpt_base_address(1));
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string step = argv[i];
    int result = 0;
    if (step == "connect") {
      result = cart_connect();
    } else if (step == "mode") {
      result = cart_query_mode();
    } else if (step == "version") {
      uint8_t record[256] = {};
      result = cart_read_version(record, sizeof record);
      if (result >= 0)
        std::printf("%02x%02x%02x%02x %s\n", record[0], record[1], record[2], record[3],
                    reinterpret_cast<char *>(record + 4));
    } else if (step == "stop") {
      result = ::raise(SIGSTOP);
    } else if (step == "rom") {
      result = cart_rom_to_buffer();
    } else if (step == "flash") {
      result = cart_flash_from_buffer();
    } else if (step == "exec" && i + 1 < argc) {
      result = cart_execute(static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 16)));
    } else if (step == "write" && i + 2 < argc) {
      const uint32_t address = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 16));
      const std::string hex = argv[++i];
      std::vector<uint8_t> data;
      for (std::size_t k = 0; k + 1 < hex.size(); k += 2)
        data.push_back(static_cast<uint8_t>(std::strtoul(hex.substr(k, 2).c_str(), nullptr, 16)));
      result = cart_write_memory(data.data(), static_cast<int16_t>(data.size()), address);
    } else if (step == "read" && i + 2 < argc) {
      const uint32_t address = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 16));
      const int length = std::atoi(argv[++i]);
      std::vector<uint8_t> data(static_cast<std::size_t>(length));
      result = cart_read_memory(data.data(), static_cast<int16_t>(length), address);
      for (uint8_t b : data) std::printf("%02x", b);
      std::printf(" ");
    } else {
      std::fprintf(stderr, "cable_client: bad step %s\n", argv[i]);
      return 2;
    }
    std::printf("%s %d\n", step.c_str(), result);
    if (result < 0) status = 1;
  }
  return status;
}
