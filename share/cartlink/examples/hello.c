/* SPDX-License-Identifier: 0BSD */
/*
 * A PSX program that prints through cartlink's console and exits with a
 * code: `cartlink run --console hello.elf` shows its lines and ends with
 * that code as its exit status. Built with Debian's MIPS cross toolchain:
 *
 *   mipsel-linux-gnu-gcc -O2 -march=r3000 -msoft-float -mno-abicalls -fno-pic \
 *     -static -nostdlib -G0 -I/usr/share/cartlink \
 *     -Wl,-Ttext-segment=0x80010000 -Wl,-e,start -o hello.elf hello.c
 */
#include "cartlink_console.h"

static unsigned int fibonacci(unsigned int n) {
  return n < 2 ? n : fibonacci(n - 1) + fibonacci(n - 2);
}

void start(void) {
  cartlink_print("Hello from the PSX.\n");
  for (unsigned int n = 10; n <= 30; n += 10)
    cartlink_printf("fibonacci(%u) = %u\n", n, fibonacci(n));
  cartlink_exit(3);
}
