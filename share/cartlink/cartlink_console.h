/* SPDX-License-Identifier: 0BSD */
/*
 * cartlink_console.h: a console in PSX RAM for programs run with cartlink.
 *
 * Permission to use, copy, modify, and/or distribute this software for any
 * purpose with or without fee is hereby granted. THE SOFTWARE IS PROVIDED
 * "AS IS" AND THE AUTHOR DISCLAIMS ALL WARRANTIES WITH REGARD TO THIS
 * SOFTWARE INCLUDING ALL IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS.
 * IN NO EVENT SHALL THE AUTHOR BE LIABLE FOR ANY SPECIAL, DIRECT, INDIRECT,
 * OR CONSEQUENTIAL DAMAGES OR ANY DAMAGES WHATSOEVER RESULTING FROM LOSS OF
 * USE, DATA OR PROFITS, WHETHER IN AN ACTION OF CONTRACT, NEGLIGENCE OR
 * OTHER TORTIOUS ACTION, ARISING OUT OF OR IN CONNECTION WITH THE USE OR
 * PERFORMANCE OF THIS SOFTWARE.
 *
 * Include it in a PSX program (C or C++, MIPS R3000, no C library needed);
 * `cartlink console` or `cartlink run --console` on the PC prints what the
 * program writes and ends with the code it gives cartlink_exit(). The PC
 * finds the console by the ELF symbol `cartlink_console` (or is given its
 * address) and reads it through the cartridge while the program runs;
 * nothing on the PSX side but this header is needed.
 *
 * Before including it, a program may define:
 *   CARTLINK_CONSOLE_SIZE   bytes in the ring, a power of two (default 4096)
 *   CARTLINK_CONSOLE_FLAGS  CARTLINK_CONSOLE_DROP to drop output while the
 *                           ring is full rather than wait for the PC
 *                           (default 0: wait)
 * and must define them alike in every file that includes it.
 *
 * The layout (every field a little-endian 32-bit word; cartlink's
 * docs/console.md, /usr/share/doc/cartlink/console.md):
 *   0x00 magic     0x4E434C43, the bytes "CLCN"
 *   0x04 version   1
 *   0x08 size      bytes in the ring
 *   0x0C flags     bit 0: drop when full (else the program waits)
 *   0x10 write     bytes the program has written, ever (mod 2^32)
 *   0x14 read      bytes the PC has read, ever (mod 2^32); only the PC
 *                  writes it
 *   0x18 dropped   bytes dropped while the ring was full
 *   0x1C alive     advanced by the program as it writes and by
 *                  cartlink_alive()
 *   0x20 exited    1 once the program called cartlink_exit()
 *   0x24 code      the code it gave
 *   0x28 ring      byte i of the output is at ring[i % size]
 */
#ifndef CARTLINK_CONSOLE_H
#define CARTLINK_CONSOLE_H

#ifndef CARTLINK_CONSOLE_SIZE
#define CARTLINK_CONSOLE_SIZE 4096
#endif
#define CARTLINK_CONSOLE_DROP 1u
#ifndef CARTLINK_CONSOLE_FLAGS
#define CARTLINK_CONSOLE_FLAGS 0u
#endif
#define CARTLINK_CONSOLE_MAGIC 0x4E434C43u
#define CARTLINK_CONSOLE_VERSION 1u

/* No C library: gcc must not turn the loops below into calls of strlen. */
#if defined(__GNUC__) && !defined(__clang__)
#define CARTLINK_CONSOLE_NO_LIBC __attribute__((optimize("no-tree-loop-distribute-patterns")))
#else
#define CARTLINK_CONSOLE_NO_LIBC
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A ring size that is no power of two makes this array's size negative. */
#define CARTLINK_CONSOLE_SIZE_OK \
  ((CARTLINK_CONSOLE_SIZE & (CARTLINK_CONSOLE_SIZE - 1)) == 0 && CARTLINK_CONSOLE_SIZE >= 16)
typedef char cartlink_console_size_is_a_power_of_two[CARTLINK_CONSOLE_SIZE_OK ? 1 : -1];

struct cartlink_console_area {
  volatile unsigned int magic;
  volatile unsigned int version;
  volatile unsigned int size;
  volatile unsigned int flags;
  volatile unsigned int write;
  volatile unsigned int read;
  volatile unsigned int dropped;
  volatile unsigned int alive;
  volatile unsigned int exited;
  volatile int code;
  volatile unsigned char ring[CARTLINK_CONSOLE_SIZE];
};

/* One console per program: weak, so that every file may include this. */
/* clang-format off */
__attribute__((weak, aligned(4))) struct cartlink_console_area cartlink_console = {
    CARTLINK_CONSOLE_MAGIC, CARTLINK_CONSOLE_VERSION, CARTLINK_CONSOLE_SIZE, CARTLINK_CONSOLE_FLAGS,
    0, 0, 0, 0, 0, 0, {0}};
/* clang-format on */

/* Tells the PC the program is still going (for a program that prints
 * nothing for a long while). */
static inline void cartlink_alive(void) { cartlink_console.alive = cartlink_console.alive + 1u; }

/* Drop output while the ring is full (on != 0) or wait for the PC. */
static inline void cartlink_console_drop(int on) {
  if (on)
    cartlink_console.flags = cartlink_console.flags | CARTLINK_CONSOLE_DROP;
  else
    cartlink_console.flags = cartlink_console.flags & ~CARTLINK_CONSOLE_DROP;
}

/* Writes size bytes. In wait mode it returns once all are in the ring; in
 * drop mode the bytes that find no room are counted in `dropped`. */
static inline CARTLINK_CONSOLE_NO_LIBC void cartlink_write(const void *data, unsigned int size) {
  struct cartlink_console_area *c = &cartlink_console;
  const unsigned char *p = (const unsigned char *)data;
  unsigned int w = c->write;
  while (size > 0) {
    const unsigned int room = CARTLINK_CONSOLE_SIZE - (w - c->read);
    if (room == 0 || room > CARTLINK_CONSOLE_SIZE) {
      if (c->flags & CARTLINK_CONSOLE_DROP) {
        c->dropped = c->dropped + size;
        break;
      }
      c->write = w; /* what is in the ring so far, for the PC to take */
      cartlink_alive();
      continue;
    }
    unsigned int n = room < size ? room : size;
    size -= n;
    while (n-- > 0) {
      c->ring[w & (CARTLINK_CONSOLE_SIZE - 1)] = *p++;
      ++w;
    }
  }
  c->write = w; /* after the bytes: the PC never sees an index ahead of them */
  cartlink_alive();
}

static inline void cartlink_putc(int ch) {
  const unsigned char byte = (unsigned char)ch;
  cartlink_write(&byte, 1);
}

/* Writes a text as it is (no newline added). */
static inline CARTLINK_CONSOLE_NO_LIBC void cartlink_print(const char *text) {
  unsigned int n = 0;
  while (text[n]) ++n;
  cartlink_write(text, n);
}

/* printf for the console, on a formatter of its own: %d %i %u %x %X %o %c
 * %s %p %%, the flags '-' and '0', a width (or *), and the length letters
 * l, h and z, which change nothing on the PSX. The count of bytes it
 * produced. */
static inline CARTLINK_CONSOLE_NO_LIBC int cartlink_vprintf(const char *format,
                                                            __builtin_va_list args) {
  char out[64];
  unsigned int used = 0;
  int total = 0;
#define CARTLINK_PUT(ch)         \
  do {                           \
    if (used == sizeof out) {    \
      cartlink_write(out, used); \
      used = 0;                  \
    }                            \
    out[used++] = (char)(ch);    \
    ++total;                     \
  } while (0)
  for (const char *f = format; *f; ++f) {
    if (*f != '%') {
      CARTLINK_PUT(*f);
      continue;
    }
    int left = 0, zero = 0, width = 0;
    for (++f;; ++f) {
      if (*f == '-')
        left = 1;
      else if (*f == '0')
        zero = 1;
      else
        break;
    }
    if (*f == '*') {
      width = __builtin_va_arg(args, int);
      if (width < 0) {
        left = 1;
        width = -width;
      }
      ++f;
    } else {
      while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0');
    }
    while (*f == 'l' || *f == 'h' || *f == 'z') ++f;
    char digits[12];
    const char *text = digits;
    int length = 0;
    int negative = 0;
    unsigned int value = 0, base = 10;
    const char *alphabet = "0123456789abcdef";
    switch (*f) {
      case 'd':
      case 'i': {
        const int v = __builtin_va_arg(args, int);
        negative = v < 0;
        value = negative ? 0u - (unsigned int)v : (unsigned int)v;
        break;
      }
      case 'u':
        value = __builtin_va_arg(args, unsigned int);
        break;
      case 'X':
        alphabet = "0123456789ABCDEF";
        /* fall through */
      case 'x':
        value = __builtin_va_arg(args, unsigned int);
        base = 16;
        break;
      case 'o':
        value = __builtin_va_arg(args, unsigned int);
        base = 8;
        break;
      case 'p':
        value = (unsigned int)(unsigned long)__builtin_va_arg(args, void *);
        base = 16;
        zero = 1;
        width = 8;
        break;
      case 'c':
        digits[0] = (char)__builtin_va_arg(args, int);
        length = 1;
        base = 0;
        break;
      case 's':
        text = __builtin_va_arg(args, const char *);
        if (!text) text = "(null)";
        while (text[length]) ++length;
        base = 0;
        break;
      case '%':
        digits[0] = '%';
        length = 1;
        base = 0;
        break;
      default: /* an unknown conversion is shown as it stands */
        CARTLINK_PUT('%');
        if (!*f)
          --f;
        else
          CARTLINK_PUT(*f);
        continue;
    }
    if (base) {
      char reversed[12];
      int n = 0;
      do {
        reversed[n++] = alphabet[value % base];
        value /= base;
      } while (value);
      if (negative) reversed[n++] = '-';
      while (n) digits[length++] = reversed[--n];
    }
    int pad = width > length ? width - length : 0;
    if (!left && zero && base) {
      int at = 0;
      if (negative) CARTLINK_PUT(text[at++]);
      while (pad-- > 0) CARTLINK_PUT('0');
      while (at < length) CARTLINK_PUT(text[at++]);
      continue;
    }
    if (!left)
      while (pad-- > 0) CARTLINK_PUT(' ');
    for (int i = 0; i < length; ++i) CARTLINK_PUT(text[i]);
    if (left)
      while (pad-- > 0) CARTLINK_PUT(' ');
  }
#undef CARTLINK_PUT
  if (used) cartlink_write(out, used);
  return total;
}

static inline __attribute__((format(printf, 1, 2))) int cartlink_printf(const char *format, ...) {
  __builtin_va_list args;
  __builtin_va_start(args, format);
  const int n = cartlink_vprintf(format, args);
  __builtin_va_end(args);
  return n;
}

/* Ends the program: the PC's console ends with this code (0 to 255 as an
 * exit status). The PSX then waits in a loop on a branch to itself, which
 * cartsim takes for the program's end. */
static inline __attribute__((noreturn)) void cartlink_exit(int code) {
  cartlink_console.code = code;
  cartlink_console.exited = 1u; /* after the code: the PC reads both at once */
  for (;;) __asm__ volatile(".set push\n.set noreorder\n1: b 1b\nnop\n.set pop" ::: "memory");
}

#ifdef __cplusplus
}
#endif

#endif /* CARTLINK_CONSOLE_H */
