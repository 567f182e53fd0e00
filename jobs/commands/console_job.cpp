// SPDX-License-Identifier: GPL-2.0-or-later
// cartlink console and run --console: the ring a running PSX program
// writes its output to (share/cartlink/cartlink_console.h, docs/console.md),
// followed through memory reads. Idle, a poll is one read of the header;
// output is read as far as it is new, printed, and only then handed back
// to the program by a write of the read index, the one field the PC writes.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "cartlink.h"
#include "cartlink_jobs.h"
#include "cartridge_mode.h"
#include "elf_symbol.h"
#include "interrupt.h"
#include "job_blocks.h"
#include "output_file.h"
#include "progress.h"
#include "whole_file.h"

namespace {

// Follows a running PSX program's output through a ring in its memory and turns the program's exit
// into the job's result. Both entry points settle what is local first (the console's address, the
// files to save to), then turn to the cartridge and meet in run_console. That runs follow until
// the program exits and then save_gets for the memory asked for. Messages, result fields and the
// exit status travel in ctx, and the first step that fails ends the job with its job_result.
constexpr uint32_t CONSOLE_MAGIC = 0x4E434C43;  // "CLCN"
constexpr uint32_t CONSOLE_VERSION = 1;
// Ten 32-bit words, 10 * 4 = 0x28; the ring's bytes start right behind them.
constexpr uint32_t HEADER_SIZE = 0x28;
// The read index is word 5 of the header, counted from 0: 5 * 4 = 0x14.
constexpr uint32_t READ_FIELD = 0x14;
constexpr uint32_t LARGEST_RING = 0x100000;
// The ELF file is read whole to find the symbol: debug information
// included, a program's file stays well below this.
constexpr uint64_t LARGEST_ELF = 64u << 20;

// Between polls while the program prints nothing: from the first up to
// the last, doubling; none while output flows.
constexpr int FIRST_WAIT_MS = 1;
constexpr int LONGEST_WAIT_MS = 50;

// The header's words in the order they lie in memory. write and read are running byte counts, not
// wrapped to the ring; they are masked only to find a place in it.
struct console_header {
  uint32_t magic, version, size, flags, write, read, dropped, alive, exited;
  int32_t code;
};

// Only the top byte is cast: shifted by 24 as an int it could run into the sign bit, which the
// lower three cannot reach.
uint32_t le32(const uint8_t *b) {
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}

// The bytes may come in several pieces, so got keeps the place between calls. h is filled only
// after the whole header has arrived and stays as it was when the read fails.
job_result read_header(job_context &ctx, uint32_t at, console_header &h) {
  uint8_t bytes[HEADER_SIZE];
  size_t got = 0;
  job_result r = read_range(ctx, at, HEADER_SIZE, [&](const uint8_t *data, size_t size) {
    std::memcpy(bytes + got, data, size);
    got += size;
    return true;
  });
  if (r != job_result::done) return r;
  uint32_t *fields[] = {&h.magic, &h.version, &h.size,  &h.flags, &h.write,
                        &h.read,  &h.dropped, &h.alive, &h.exited};
  for (size_t i = 0; i < 9; ++i) *fields[i] = le32(bytes + 4 * i);
  // The exit code is the tenth word, at 9 * 4 = 36, and signed, which keeps it out of the list of
  // unsigned fields.
  h.code = static_cast<int32_t>(le32(bytes + 36));
  return job_result::done;
}

// Why the header is no console's, or "".
std::string header_problem(const console_header &h) {
  char text[160];
  // The magic comes first: without it the other words mean nothing.
  if (h.magic != CONSOLE_MAGIC) {
    std::snprintf(text, sizeof text, "its magic is 0x%08x, not 0x%08x (\"CLCN\")", h.magic,
                  CONSOLE_MAGIC);
    return text;
  }
  if (h.version != CONSOLE_VERSION) {
    std::snprintf(text, sizeof text, "it is of version %u; this cartlink reads version %u",
                  h.version, CONSOLE_VERSION);
    return text;
  }
  // A power of two shares no bit with the number below it: 16 & 15 is 0, but 24 & 23 is 16. follow
  // depends on this when it masks an index with size - 1.
  if (h.size < 16 || h.size > LARGEST_RING || (h.size & (h.size - 1)) != 0) {
    std::snprintf(text, sizeof text, "its ring size %u is no power of two from 16 to %u", h.size,
                  LARGEST_RING);
    return text;
  }
  return "";
}

void sleep_ms(int ms) {
  const timespec wait{ms / 1000, (ms % 1000) * 1000000L};
  ::nanosleep(&wait, nullptr);  // a signal ends it early: the loop looks
}

job_result write_read_index(job_context &ctx, uint32_t at, uint32_t read) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(read), static_cast<uint8_t>(read >> 8),
                            static_cast<uint8_t>(read >> 16), static_cast<uint8_t>(read >> 24)};
  return send_range(ctx, bytes, 4, at + READ_FIELD);
}

// Filled while follow runs, so the counts hold even when it returns with a failure. code means
// something only when exited is true.
struct follow_outcome {
  uint64_t output = 0;
  uint32_t dropped = 0;
  bool exited = false;
  int32_t code = 0;
};

// Prints the console's output until the program exits, the time is up or
// something fails.
job_result follow(job_context &ctx, uint32_t at, const console_options &options,
                  follow_outcome &out) {
  using clock = std::chrono::steady_clock;
  const auto started = clock::now();
  console_header h{};
  if (job_result r = read_header(ctx, at, h); r != job_result::done) return r;
  if (std::string why = header_problem(h); !why.empty()) {
    ctx.problem("No console at %s: %s.\n", hex_address(at).c_str(), why.c_str());
    return job_result::bad_input;
  }
  const uint32_t ring = at + HEADER_SIZE;
  // With --json stdout is the result's alone: the output goes to stderr.
  std::FILE *const output = ctx.json ? stderr : stdout;
  const char *const output_name = ctx.json ? "standard error" : "standard output";
  int wait = 0;
  for (;;) {
    if (interrupted()) return job_result::link_failed;
    // Unsigned subtraction stays right when the write index has passed 2^32 and the read index has
    // not: 0x00000005 - 0xfffffffb is 10.
    const uint32_t pending = h.write - h.read;
    out.dropped = h.dropped;
    // A full ring (pending equal to size) is valid; anything beyond it cannot be output still held
    // there.
    if (pending > h.size) {
      ctx.problem(
          "The console at %s is damaged: its write index 0x%08x is %u bytes ahead of "
          "its read index 0x%08x, in a ring of %u.\n",
          hex_address(at).c_str(), h.write, pending, h.read, h.size);
      return job_result::bad_input;
    }
    if (pending > 0) {
      // Output that passes the ring's end takes two reads. With size 16, read 30 and write 36,
      // pending is 6, first is 14 and head is 2; the other 4 bytes come from the ring's start.
      const uint32_t first = h.read & (h.size - 1);
      const uint32_t head = std::min(pending, h.size - first);
      auto print = [&](const uint8_t *data, size_t size) {
        // Cleared so that a short write that sets no errno is reported as EIO, not with the reason
        // of some older failure.
        errno = 0;
        if (std::fwrite(data, 1, size, output) == size) return true;
        ctx.problem("Cannot write %s: %s.\n", output_name, std::strerror(errno ? errno : EIO));
        ctx.stdout_failure_said = output == stdout;
        return false;
      };
      job_result r = read_range(ctx, ring + first, head, print);
      if (r == job_result::done && head < pending) r = read_range(ctx, ring, pending - head, print);
      if (r != job_result::done) return r;
      // The flush must succeed before the read index goes back: after that the program may
      // overwrite these bytes, and the ring no longer holds a copy.
      if (std::fflush(output) != 0) {
        ctx.problem("Cannot write %s: %s.\n", output_name, std::strerror(errno ? errno : EIO));
        ctx.stdout_failure_said = output == stdout;
        return job_result::file_failed;
      }
      out.output += pending;
      h.read += pending;
      if (r = write_read_index(ctx, at, h.read); r != job_result::done) return r;
      wait = 0;
    } else if (h.exited) {
      // Reached only when the same header showed nothing pending, so the program's last output is
      // printed before its exit is taken.
      out.exited = true;
      out.code = h.code;
      return job_result::done;
    } else {
      // The waits run 1, 2, 4, 8, 16, 32 and then 50 ms, since 64 is cut to the longest.
      wait = wait == 0 ? FIRST_WAIT_MS : std::min(wait * 2, LONGEST_WAIT_MS);
    }
    // Tested after the output and the exit, so a program found to have exited is not reported as
    // timed out, and even a timeout of 0 gets one look at the ring. Flowing output does not stop
    // the clock.
    if (options.timeout) {
      const std::chrono::duration<double> spent = clock::now() - started;
      if (spent.count() >= *options.timeout) {
        std::fflush(output);
        ctx.problem("The program did not exit within %g s.\n", *options.timeout);
        return job_result::timed_out;
      }
    }
    if (wait > 0) sleep_ms(wait);
    // The signal may have cut the sleep short; looking here saves one more read over the link.
    if (interrupted()) return job_result::link_failed;
    if (job_result r = read_header(ctx, at, h); r != job_result::done) return r;
  }
}

// The console's address: given, or the ELF file's symbol cartlink_console.
job_result find_console(job_context &ctx, const console_options &options, uint32_t &at) {
  // A given address wins, and the ELF file is then not read at all.
  if (options.at) {
    at = *options.at;
    return job_result::done;
  }
  std::vector<uint8_t> file;
  int error = 0;
  const whole_file_status status = read_whole_file(options.elf, LARGEST_ELF, file, error);
  if (status != whole_file_status::read) {
    ctx.problem("%s\n", whole_file_problem(status, options.elf, LARGEST_ELF, error).c_str());
    return job_result::file_failed;
  }
  std::string why;
  if (!find_elf_symbol(file, CONSOLE_SYMBOL, at, why)) {
    ctx.problem("Cannot find the console in %s: %s.\n", options.elf.c_str(), why.c_str());
    return job_result::bad_input;
  }
  return job_result::done;
}

// The --get files, opened (their room reserved) before the cartridge is
// spoken to.
using get_files = std::vector<std::unique_ptr<output_file>>;
// Leaves files in the order of options.gets, one for one, which save_gets relies on to pair them
// by index. The first file that cannot be opened ends the job.
job_result open_gets(job_context &ctx, const console_options &options, get_files &files) {
  for (const memory_get &g : options.gets) {
    files.push_back(std::make_unique<output_file>());
    if (!files.back()->open(g.path.c_str(), g.size)) {
      ctx.problem("Cannot write %s: %s.\n", g.path.c_str(), std::strerror(files.back()->error()));
      return job_result::file_failed;
    }
  }
  return job_result::done;
}

job_result save_gets(job_context &ctx, const console_options &options, get_files &files) {
  for (size_t i = 0; i < options.gets.size(); ++i) {
    const memory_get &g = options.gets[i];
    if (job_result r = save_memory(ctx, g.address, g.size, files[i].get(), g.path);
        r != job_result::done)
      return r;
    ctx.say("Saved %s from %s to %s.\n", byte_count(g.size).c_str(), hex_address(g.address).c_str(),
            g.path.c_str());
  }
  return job_result::done;
}

job_result run_console(job_context &ctx, uint32_t at, const console_options &options,
                       get_files &files) {
  follow_outcome out;
  job_result r = follow(ctx, at, options, out);
  // Added before r is looked at, so a run that broke off or timed out still reports how much
  // output came through; exit_code is then null.
  ctx.result.add("output_size", static_cast<int64_t>(out.output))
      .add("dropped", static_cast<int64_t>(out.dropped));
  if (out.exited)
    ctx.result.add("exit_code", static_cast<int64_t>(out.code));
  else
    ctx.result.add_null("exit_code");
  if (out.dropped > 0)
    ctx.tell("The program dropped %s of output while the console's ring was full.\n",
             byte_count(out.dropped).c_str());
  if (r != job_result::done) return r;
  if (r = save_gets(ctx, options, files); r != job_result::done) return r;
  ctx.say("The program exited with code %d.\n", static_cast<int>(out.code));
  // The low 8 bits alone survive: a code of -1 gives 255, and 256 gives 0.
  ctx.exit_status = static_cast<int>(static_cast<uint32_t>(out.code) & 0xFF);
  return job_result::done;
}

// Set to null at the start so that a job ending early still has these fields in its result.
void declare_fields(job_context &ctx) {
  ctx.result.add_nulls({"console", "exit_code", "output_size", "dropped"});
}

}  // namespace

job_result console_job(job_context &ctx, const console_options &options) {
  progress_off();  // the program's output is on stdout; no progress line among it
  declare_fields(ctx);
  uint32_t at = 0;
  if (job_result r = find_console(ctx, options, at); r != job_result::done) return r;
  ctx.result.add("console", hex_address(at));
  get_files files;
  if (job_result r = open_gets(ctx, options, files); r != job_result::done) return r;
  if (job_result r = wake_for(ctx, psx_side::game); r != job_result::done) return r;
  return run_console(ctx, at, options, files);
}

job_result run_console_job(job_context &ctx, const std::string &path, const load_options &load,
                           const console_options &options) {
  progress_off();
  declare_fields(ctx);
  // Everything the console needs is found before the program goes out.
  console_options found = options;
  // Without a given address the symbol is looked up in the very file that is loaded, whatever
  // options.elf says.
  if (!found.at) {
    if (path == "-") {
      ctx.problem(
          "A program on standard input has no symbols to find its console by: give its "
          "address with --at.\n");
      return job_result::bad_input;
    }
    found.elf = path;
  }
  uint32_t at = 0;
  if (job_result r = find_console(ctx, found, at); r != job_result::done) return r;
  get_files files;
  // An output path that cannot be written is found here, while the PSX is still untouched by this
  // job.
  if (job_result r = open_gets(ctx, options, files); r != job_result::done) {
    ctx.result.add("console", hex_address(at));
    return r;
  }
  job_result r = run_job(ctx, path, load);
  ctx.result.add("console", hex_address(at));
  if (r != job_result::done) return r;
  // console_job's check of the mode is not made here: run_job has just started the program.
  return run_console(ctx, at, options, files);
}
