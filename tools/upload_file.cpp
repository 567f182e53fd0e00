// upload's job: a file into PSX memory.
#include <cstdio>

#include "block_transfer.h"
#include "cartlink.h"
#include "input_file.h"
#include "jobs.h"
#include "progress.h"

// Copies a file into PSX memory in blocks at rising addresses. The link and mode are checked
// before the file is opened, and the link is connected again before the first block. Success, a
// read error and a positive transfer result end with another mode query; a negative transfer
// result returns at once.
int16_t upload_file(const char *path, uint32_t address) {
  if (cart_connect() != 0) return -1;
  int16_t mode = cart_query_mode();
  if (mode < 0) return -2;
  if (mode == CART_MODE_NO_GAME) {
    std::fputs("PSX must be in game.\n", stderr);
    return -3;
  }
  input_file file(path);
  if (!file.is_open()) {
    std::fprintf(stderr, "Cannot open file [%s].\n", path);
    return -4;
  }
  if (cart_connect() != 0) return -1;

  uint8_t block[BLOCK_SIZE];
  progress_start(file.regular_size().value_or(0));
  for (;;) {
    long n = file.read(block, sizeof block);
    if (n < 0) {
      progress_clear();
      std::fputs("Read error.\n", stderr);
      file.close();
      cart_query_mode();
      return -1;
    }
    if (n == 0) break;
    int16_t length = static_cast<int16_t>(n);
    // address moves only after success, so each call of the lambda for one block writes to the
    // same place.
    int16_t r = transfer_block([&] { return cart_write_memory(block, length, address); });
    if (r < 0) return -1;
    if (r > 0) {
      file.close();
      cart_query_mode();
      return -1;
    }
    address += static_cast<uint32_t>(length);
    progress_add(static_cast<uint32_t>(length));
  }
  progress_end();
  file.close();
  cart_query_mode();
  return 0;
}
