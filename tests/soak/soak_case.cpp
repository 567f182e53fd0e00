// SPDX-License-Identifier: GPL-2.0-or-later
#include "soak_case.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>

#include "psx_exe.h"

namespace {

using rng_type = std::mt19937_64;

// Mode bytes for cartsim's --mode. make_case treats dumprom, flashrom and runexe as valid only
// under MODE_REFLASH, and upload and dumpram under anything but MODE_NO_GAME.
constexpr uint8_t MODE_REFLASH = 0x48;
constexpr uint8_t MODE_NO_GAME = 0x01;
constexpr uint8_t MODE_GAME = 0x02;
constexpr uint32_t TOOL_AREA = 0x1F0000;  // RAM offset of the reflash tool
constexpr uint32_t BUDGET = 0x2000;       // status reads of one bounded wait

// Needs lo <= hi. Each call advances the engine, so adding, removing or moving a draw changes what
// the same seed gives from there on.
uint32_t pick(rng_type &rng, uint64_t lo, uint64_t hi) {  // lo..hi inclusive
  return static_cast<uint32_t>(std::uniform_int_distribution<uint64_t>(lo, hi)(rng));
}
bool chance(rng_type &rng, double p) {
  return std::uniform_real_distribution<double>(0, 1)(rng) < p;
}

// One engine output supplies eight bytes, lowest byte first, and the unused rest of the last one
// is discarded: n = 10 takes two outputs and uses two bytes of the second.
std::string random_bytes(rng_type &rng, size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i += 8) {
    uint64_t v = rng();
    for (size_t k = 0; k < 8 && i + k < n; ++k) s[i + k] = static_cast<char>(v >> (8 * k));
  }
  return s;
}

std::string hex8(uint32_t v) {
  char b[9];
  std::snprintf(b, sizeof b, "%08x", v);
  return b;
}
// The mask keeps the result to two digits, which is all that fits in b beside the terminator.
std::string hex2(unsigned v) {
  char b[3];
  std::snprintf(b, sizeof b, "%02x", v & 0xFF);
  return b;
}

// Sizes lean towards short ranges: 12% empty, 23% up to 300 bytes, 40% up to 4096, 20% up to 16384
// and 5% up to 65536.
uint32_t draw_size(rng_type &rng) {
  uint32_t n;
  double r = std::uniform_real_distribution<double>(0, 1)(rng);
  if (r < 0.12)
    n = 0;
  else if (r < 0.35)
    n = pick(rng, 1, 300);
  else if (r < 0.75)
    n = pick(rng, 1, 4096);
  else if (r < 0.95)
    n = pick(rng, 4096, 16384);
  else
    n = pick(rng, 16384, 65536);
  // Moves the size to one below, at or one above a multiple of 256: 1000 becomes 767, 768 or 769.
  // With n above 256 the multiple is at least 256, so the subtraction cannot wrap.
  if (n > 256 && chance(rng, 0.2))
    n = (n / 256) * 256 + pick(rng, 0, 2) - 1;  // around a block edge
  return n;
}

// A start address for an n-byte range: mostly RAM, also the scratchpad, the
// ROM windows, the edge of an area into unmapped space, unmapped space, and
// the top of the address space (which wraps to RAM at 0).
uint32_t pick_address(rng_type &rng, uint32_t n) {
  static const uint32_t ram[] = {0x00000000, 0x80000000, 0xA0000000};
  static const uint32_t scratch[] = {0x1F800000, 0x9F800000};
  static const uint32_t rom[] = {0x1F000000, 0x9F000000, 0xBF000000};
  double r = std::uniform_real_distribution<double>(0, 1)(rng);
  // The offset is limited so that the whole range fits in the RAM window.
  if (r < 0.5) return ram[pick(rng, 0, 2)] + pick(rng, 0, RAM_SIZE - std::min(n, RAM_SIZE));
  // Here and for the ROM only the start is kept inside the area, so a longer range runs on into
  // unmapped space.
  if (r < 0.65) return scratch[pick(rng, 0, 1)] + pick(rng, 0, SCRATCH_SIZE - 1);
  if (r < 0.75) return rom[pick(rng, 0, 2)] + pick(rng, 0, ROM_SIZE - 1);
  // Starts at most n bytes before the end of the RAM window, so the range ends at or beyond that
  // end. A draw of 0 starts just past it.
  if (r < 0.85) return ram[pick(rng, 0, 2)] + RAM_SIZE - pick(rng, 0, std::min(n, RAM_SIZE));
  if (r < 0.95) return static_cast<uint32_t>(rng());
  // With k drawn this is 2^32 - k in 32-bit arithmetic. For n = 16 and k = 4 the range starts at
  // 0xFFFFFFFC, has four bytes at the top and continues with twelve from address 0; k = 0 starts
  // at 0 itself, and k = n ends exactly at the top.
  return 0xFFFFFFFFu - pick(rng, 0, n) + 1;
}

// How many exchanges a run makes, roughly, so that faults land inside it.
struct run_size {
  uint64_t bytes = 0;   // byte exchanges
  uint64_t blocks = 0;  // block frames
  int tries = 10;       // frames of one block the tool makes before it gives up
};

// Each block of up to 256 bytes costs its data plus 20 more exchanges. 300 bytes give 276 + 64 =
// 340, and an empty transfer has no frames at all.
uint64_t frame_bytes(uint64_t n) { return n / 256 * 276 + (n % 256 ? n % 256 + 20 : 0); }

// The faults of one run, which make_case joins with commas for --faults. harmless starts true and
// draw_faults only ever clears it, so one risky item decides for the whole draw.
struct fault_draw {
  std::vector<std::string> items;
  bool harmless = true;  // nothing drawn can make a good run fail
};

// The longest run of consecutive numbers in a sorted list.
int longest_run(const std::vector<uint32_t> &v) {
  // Equal neighbours neither extend nor break a run, so 3, 4, 4, 5, 9 gives 3. An empty list gives
  // 0.
  int best = v.empty() ? 0 : 1, run = 1;
  for (size_t i = 1; i < v.size(); ++i) {
    run = v[i] == v[i - 1] + 1 ? run + 1 : (v[i] == v[i - 1] ? run : 1);
    best = std::max(best, run);
  }
  return best;
}

// late_reads bounds the status reads a "late=K" on every handshake may add.
fault_draw draw_faults(rng_type &rng, tool_kind tool, const run_size &size, uint64_t late_reads) {
  fault_draw d;
  // A quarter of the runs get no faults and stay harmless.
  if (chance(rng, 0.25)) return d;
  const int count = static_cast<int>(pick(rng, 1, 3));
  // Counts two handshakes for each byte exchange, plus a few, so a drawn position can also fall
  // just past the end of the run.
  const uint64_t nibbles = 2 * size.bytes + 4;
  const bool rom_tool = tool == tool_kind::dumprom || tool == tool_kind::flashrom;
  bool have_wake = false;
  for (int i = 0; i < count; ++i) {
    // Kinds 8 and 9 concern the commands of dumprom and flashrom, so they are drawn for those
    // tools alone.
    const uint32_t kind = pick(rng, 0, rom_tool ? 9 : 7);
    std::string item;
    switch (kind) {
      case 0: {  // wrong checksum bytes on some frames, now and then a whole block's tries
        std::vector<uint32_t> frames;
        uint64_t last = std::max<uint64_t>(size.blocks + 2, 1);
        if (chance(rng, 0.25)) {
          uint32_t from = pick(rng, 0, last);
          // Gives tries - 1 or tries consecutive frames, just short of giving up or just enough
          // for it: 2 or 3 for flashrom. The 0 or 1 is drawn again on each pass, but it matters
          // only at k = tries - 1. The cap of 120 lies above the largest tries, runexe's 100.
          for (int k = 0; k < size.tries + static_cast<int>(pick(rng, 0, 1)) - 1 && k < 120; ++k)
            frames.push_back(from + k);
        } else {
          for (int k = pick(rng, 1, 4); k > 0; --k) frames.push_back(pick(rng, 0, last));
        }
        std::sort(frames.begin(), frames.end());
        // std::unique removes only adjacent duplicates, so the sort has to come first.
        frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
        // The retries of a block follow one another, so it takes at least size.tries consecutive
        // bad frames to use up one block's tries. A shorter run in this item leaves a good try.
        if (longest_run(frames) >= size.tries) d.harmless = false;
        item = "checksum=";
        for (size_t k = 0; k < frames.size(); ++k)
          item += (k ? ":" : "") + std::to_string(frames[k]);
        break;
      }
      // The share applies at random, so even the smallest gives no certain outcome and the run may
      // end either way.
      case 1: {
        static const char *shares[] = {"0.02", "0.1", "0.3", "0.6", "0.95"};
        item = std::string("checksum-share=") + shares[pick(rng, 0, 4)];
        d.harmless = false;
        break;
      }
      case 2: {  // every handshake late: cheap only for short runs
        // Keeps k times the number of handshakes near late_reads. A run of 1000 byte exchanges has
        // 2004 handshakes, so 400000 reads allow k up to 199; for a ROM tool, with over a million
        // handshakes, the quotient is 0 and k is held at 1.
        uint64_t most = std::max<uint64_t>(1, late_reads / nibbles);
        uint32_t k = pick(rng, 1, std::min<uint64_t>(most, 3 * BUDGET));
        // Late answers within the budget must not fail a run (cartsim's
        // line still falls as soon as the strobe does).
        if (k >= BUDGET) d.harmless = false;
        item = "late=" + std::to_string(k);
        break;
      }
      case 3:
      case 4: {  // a few exchanges late, around the poll budgets
        // Several values sit on either side of one and two times BUDGET (8192 and 16384). 8191 is
        // the largest that still counts as harmless.
        static const uint32_t lates[] = {50, 4095, 8191, 8192, 8193, 16383, 16384, 16385, 30000};
        uint32_t k = lates[pick(rng, 0, 8)];
        if (k >= BUDGET) d.harmless = false;
        // Builds items such as "late=8192@5:40", with one to three handshake positions separated
        // by colons.
        item = "late=" + std::to_string(k) + "@";
        for (int n = pick(rng, 1, 3); n > 0; --n)
          item += std::to_string(pick(rng, 0, nibbles)) + (n > 1 ? ":" : "");
        break;
      }
      case 5:
        // The position may lie beyond the last exchange and then never take effect, so the run may
        // succeed or fail; clearing harmless allows both. The same holds for hangup below.
        item = "stall=" + std::to_string(pick(rng, 0, size.bytes + 4));
        d.harmless = false;
        break;
      case 6:
        item = "hangup=" + std::to_string(pick(rng, 0, size.bytes + 4));
        d.harmless = false;
        break;
      case 7: {  // refused wake-up probes, with or without the fallback
        // A second wake item is skipped rather than redrawn, so a draw can hold fewer items than
        // count. It cannot end up empty, because the first wake is kept.
        if (have_wake) continue;
        have_wake = true;
        // Draws from fifteen values and steps over 7: 0 to 6 stay as they are, and 7 to 14 become
        // 8 to 15, all equally likely.
        uint32_t nibble = pick(rng, 0, 14);
        if (nibble >= 7) ++nibble;
        uint32_t refused = pick(rng, 0, 6);  // 0: every probe
        char h[2] = {"0123456789abcdef"[nibble], 0};
        item = "wake=" + std::string(h) + (refused ? ":" + std::to_string(refused) : "");
        bool fallback = chance(rng, 0.6);
        if (fallback) item += std::string(",fallback=") + (chance(rng, 0.5) ? "g" : "v");
        // Without the fallback, one or two refused probes must still leave a working run. From
        // three on, or with every probe refused, the run may fail.
        if (!fallback && (refused == 0 || refused >= 3)) d.harmless = false;
        break;
      }
      case 8:
        item = std::string(tool == tool_kind::dumprom ? "refuse-B=" : "refuse-U=") +
               hex2(pick(rng, 1, 255));
        d.harmless = false;
        break;
      // flashrom always has size.bytes = 565260, so its stall lands between 565252 and 565258,
      // with 565255 in the middle; dumprom's 5 to 9 likewise centres on 7.
      default:
        // A stall about the final reply of 'B' (byte exchange 7 of dumprom)
        // or of 'U' (5 before the end of flashrom), which has no time limit;
        // or a failure status of 'U'.
        if (tool == tool_kind::dumprom)
          item = "stall=" + std::to_string(pick(rng, 5, 9));
        else if (chance(rng, 0.5))
          item = "stall=" + std::to_string(pick(rng, size.bytes - 8, size.bytes - 2));
        else
          item = "flash-status=" + hex2(pick(rng, 1, 255));
        d.harmless = false;
        break;
    }
    d.items.push_back(item);
  }
  return d;
}

std::string join(const std::vector<std::string> &items) {
  std::string s;
  for (const std::string &i : items) s += (s.empty() ? "" : ",") + i;
  return s;
}

// A final newline adds no empty line, and empty text gives no lines, but blank lines in between
// are kept, which sum_of_counts relies on to reject them.
std::vector<std::string> split_lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The port option in one of its spellings, or none.
void add_port_option(rng_type &rng, std::vector<std::string> &argv) {
  switch (pick(rng, 0, 3)) {
    case 0:
      argv.push_back("-p1");
      break;
    case 1:
      argv.push_back("/p1");
      break;
    case 2:
      argv.push_back("-p");
      argv.push_back("1");
      break;
    default:
      break;
  }
}

// Converts between the strings used for file contents here and the byte vectors psx_exe works
// with.
std::string exe_file(uint32_t pc, uint32_t text, const std::string &body) {
  const std::vector<uint8_t> file =
      psx_exe(pc, text, std::vector<uint8_t>(body.begin(), body.end()));
  return std::string(file.begin(), file.end());
}

// Whether an n-byte write from address reaches the reflash tool in RAM.
bool hits_tool(uint32_t address, uint32_t n) {
  // Tests each byte, since a range can start outside RAM and wrap into it, or leave it part way.
  // An empty range hits nothing.
  for (uint32_t i = 0; i < n; ++i) {
    long o = ram_offset_of(address + i);
    if (o >= TOOL_AREA) return true;
  }
  return false;
}

}  // namespace

// The table is indexed by the enumerator's value, so its order must match tool_kind. make_case
// also uses the name as the program's file name under tools_dir.
const char *tool_name(tool_kind tool) {
  static const char *names[] = {"upload", "dumpram", "dumprom", "flashrom", "runexe", "cartver"};
  return names[static_cast<int>(tool)];
}

// Leaves tool untouched when no name matches.
bool tool_from_name(const std::string &name, tool_kind &tool) {
  for (int i = 0; i < TOOL_KINDS; ++i)
    if (name == tool_name(static_cast<tool_kind>(i))) {
      tool = static_cast<tool_kind>(i);
      return true;
    }
  return false;
}

// Draws a whole run from the seed and writes its input files into dir. c.initial is the memory
// before the run, c.complete what a finished job leaves, and c.target marks the bytes the job may
// write. check_case later compares the final state with these three, so each tool's branch must
// keep them in agreement.
soak_case make_case(uint64_t seed, const std::string &dir, const soak_paths &paths,
                    const soak_choice &choice) {
  rng_type rng(seed);
  soak_case c;
  c.seed = seed;
  c.dir = dir;
  std::filesystem::create_directories(dir);

  // Repeats are weights: upload and dumpram have 3 chances in 11, runexe 2, and the other three 1
  // each. Filtering by choice.tools keeps the relative weights.
  static const tool_kind weighted[] = {tool_kind::upload,  tool_kind::upload,  tool_kind::upload,
                                       tool_kind::dumpram, tool_kind::dumpram, tool_kind::dumpram,
                                       tool_kind::runexe,  tool_kind::runexe,  tool_kind::cartver,
                                       tool_kind::dumprom, tool_kind::flashrom};
  std::vector<tool_kind> allowed;
  for (tool_kind t : weighted)
    if (choice.tools.empty() ||
        std::find(choice.tools.begin(), choice.tools.end(), t) != choice.tools.end())
      allowed.push_back(t);
  // Needs at least one allowed tool. Every tool kind named in tool_name is in the list above, so a
  // choice of any of them leaves something to pick.
  c.tool = allowed[pick(rng, 0, allowed.size() - 1)];
  auto pick_size = [&](rng_type &r) {
    uint32_t n = draw_size(r);
    // Folds sizes into 0 to 2048, so 4096 becomes 2047, while smaller draws are unchanged.
    return choice.small ? n % 2049 : n;
  };

  // Random contents make a misplaced or missing byte very likely to show as a difference.
  c.initial.ram = random_bytes(rng, RAM_SIZE);
  c.initial.scratch = random_bytes(rng, SCRATCH_SIZE);
  c.initial.rom = random_bytes(rng, ROM_SIZE);
  // Starts as a copy, so anything the tool's branch below does not change is expected to stay as
  // it was.
  c.complete = c.initial;
  // Zero means outside the job's range. target.rom is not cleared because nothing consults it:
  // memory_old_or_new compares the ROM as a whole.
  c.target.ram.assign(RAM_SIZE, '\0');
  c.target.scratch.assign(SCRATCH_SIZE, '\0');
  auto mark_target = [&](uint32_t address, uint32_t n) {
    // Going through write_range gives the marks the same address mapping as the data, so mirrored
    // windows mark the same RAM and bytes outside RAM and the scratchpad are dropped.
    c.target.write_range(address, std::string(n, '\1'));
  };
  write_file(dir + "/init_ram.bin", c.initial.ram);
  write_file(dir + "/init_scratch.bin", c.initial.scratch);
  write_file(dir + "/init_rom.bin", c.initial.rom);

  std::vector<std::string> tool_args;
  run_size size;
  bool valid = true;
  std::vector<std::string> extra_options;

  // Half of the dumps find an older file under the output name, so that check_output_file_kept can
  // tell whether a failed dump left it alone.
  auto pick_dump_output = [&](const std::string &name) {
    c.output_name = name;
    c.precreated = chance(rng, 0.5);
    if (c.precreated) {
      c.precreated_content =
          "previous content of " + name + "\n" + random_bytes(rng, pick(rng, 0, 700));
      write_file(dir + "/" + name, c.precreated_content);
    }
  };

  switch (c.tool) {
    case tool_kind::upload:
    case tool_kind::dumpram: {
      double r = std::uniform_real_distribution<double>(0, 1)(rng);
      // 80% game, 7% no game, 6% reflash, and the rest any value from 2 up, which cannot turn into
      // MODE_NO_GAME by chance.
      c.mode = r < 0.8    ? MODE_GAME
               : r < 0.87 ? MODE_NO_GAME
               : r < 0.93 ? MODE_REFLASH
                          : static_cast<uint8_t>(pick(rng, 2, 255));
      if (c.mode == MODE_NO_GAME) valid = false;
      c.size = pick_size(rng);
      c.address = pick_address(rng, c.size);
      // Eight exchanges besides the frames: 300 bytes make 8 + 340 = 348.
      size.bytes = 8 + frame_bytes(c.size);
      // Rounds up, so 300 bytes are two blocks and 0 bytes none.
      size.blocks = (c.size + 255) / 256;
      if (c.tool == tool_kind::upload) {
        c.input_name = "in.bin";
        c.input = random_bytes(rng, c.size);
        write_file(dir + "/in.bin", c.input);
        // Bytes aimed at the ROM or at unmapped space are dropped here too, so such an upload is
        // still expected to succeed, without changing them.
        c.complete.write_range(c.address, c.input);
        mark_target(c.address, c.size);
        tool_args = {c.input_name, hex8(c.address)};
      } else {
        pick_dump_output("out.bin");
        // Taken from the initial memory, since a RAM dump changes nothing. Addresses outside the
        // mapped areas contribute 0xFF.
        c.expected_output = c.initial.read_range(c.address, c.size);
        tool_args = {c.output_name, hex8(c.address), hex8(c.size)};
      }
      break;
    }
    case tool_kind::dumprom:
    case tool_kind::flashrom: {
      c.mode = chance(rng, 0.92) ? MODE_REFLASH : static_cast<uint8_t>(pick(rng, 0, 255));
      // Tests the value rather than the draw, because the random mode can itself come out as
      // MODE_REFLASH.
      if (c.mode != MODE_REFLASH) valid = false;
      size.bytes = 12 + 2048 * 276;
      size.blocks = 2048;
      if (chance(rng, 0.3)) extra_options = {"--rom-time", std::to_string(pick(rng, 1, 40000))};
      if (c.tool == tool_kind::dumprom) {
        pick_dump_output("rom.out");
        c.expected_output = c.initial.rom;
        // The ROM reaches the PC by way of a copy in RAM, at offsets 0x40000 to 0xBFFFF. A
        // finished dump therefore changes RAM, and the check after success expects that copy.
        c.complete.ram.replace(STAGING - 0x80000000, ROM_SIZE, c.initial.rom);
        mark_target(STAGING, ROM_SIZE);
        tool_args = {c.output_name};
      } else {
        size.tries = 3;
        double r = std::uniform_real_distribution<double>(0, 1)(rng);
        // 10% empty, 20% exactly full, 10% too long and the rest shorter than the ROM. An empty
        // image is still valid and leaves the ROM all 0xFF.
        uint32_t n = r < 0.1   ? 0
                     : r < 0.3 ? ROM_SIZE
                     : r < 0.4 ? ROM_SIZE + pick(rng, 1, 3000)
                               : pick(rng, 1, ROM_SIZE - 1);
        if (n > ROM_SIZE) valid = false;
        c.input_name = "image.bin";
        c.input = random_bytes(rng, n);
        write_file(dir + "/image.bin", c.input);
        // Cut or padded to exactly ROM_SIZE, so the replace below keeps RAM at its full length.
        // The cut matters only for the oversized images, which must fail.
        std::string staged = c.input.substr(0, ROM_SIZE);
        staged.resize(ROM_SIZE, '\xff');
        c.complete.rom = staged;
        c.complete.ram.replace(STAGING - 0x80000000, ROM_SIZE, staged);
        mark_target(STAGING, ROM_SIZE);
        tool_args = {c.input_name};
      }
      break;
    }
    case tool_kind::runexe: {
      c.mode = chance(rng, 0.92) ? MODE_REFLASH : static_cast<uint8_t>(pick(rng, 0, 255));
      if (c.mode != MODE_REFLASH) valid = false;
      uint32_t body = std::min<uint32_t>(pick_size(rng), 0x20000);
      static const uint32_t ram[] = {0x00000000, 0x80000000, 0xA0000000};
      // In RAM the body ends at or before TOOL_AREA, so runexe, unlike upload, needs no hits_tool
      // test in must_succeed. In the scratchpad a body over 1 KiB starts at its base and the tail
      // is dropped.
      c.text = chance(rng, 0.9)
                   ? ram[pick(rng, 0, 2)] + pick(rng, 0, TOOL_AREA - body)
                   : 0x1F800000 + pick(rng, 0, SCRATCH_SIZE - std::min(body, SCRATCH_SIZE));
      c.pc = static_cast<uint32_t>(rng());
      std::string b = random_bytes(rng, body);
      c.input = exe_file(c.pc, c.text, b);
      double r = std::uniform_real_distribution<double>(0, 1)(rng);
      if (r < 0.05) {
        // XOR with a nonzero value always changes the byte, so the marker is sure to be wrong.
        c.input[pick(rng, 0, 3)] ^= static_cast<char>(pick(rng, 1, 255));  // not "PS-X"
        valid = false;
      } else if (r < 0.08) {
        c.input.resize(pick(rng, 4, 0x1B));  // "PS-X" but no addresses
        valid = false;
      } else {
        // Done only for an intact file. With a damaged one c.complete stays equal to c.initial, so
        // any byte the tool writes counts as a fault.
        c.complete.write_range(c.text, b);
        mark_target(c.text, body);
      }
      c.input_name = "prog.exe";
      write_file(dir + "/prog.exe", c.input);
      size.bytes = 11 + frame_bytes(body);
      size.blocks = (body + 255) / 256;
      size.tries = 100;
      tool_args = {c.input_name};
      break;
    }
    case tool_kind::cartver: {
      c.mode = static_cast<uint8_t>(pick(rng, 0, 255));
      // Braced initialisers are evaluated left to right, so the three draws keep a fixed order.
      uint8_t h[3] = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                      static_cast<uint8_t>(rng())};
      static const char letters[] =
          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .-";
      std::string text;
      for (uint32_t n = pick(rng, 0, 60); n > 0; --n)
        text += letters[pick(rng, 0, sizeof letters - 2)];
      extra_options = {"--version-record", hex2(h[0]) + hex2(h[1]) + hex2(h[2]) + ":" + text};
      char line[400];
      // The fourth byte is the text's length: bytes 01, 02, 03 with the text "ab" give 01020302
      // "ab".
      std::snprintf(line, sizeof line, "%02x%02x%02x%02x \"%s\"\n", h[0], h[1], h[2],
                    static_cast<unsigned>(text.size()), text.c_str());
      c.expected_output = line;
      size.bytes = 12 + text.size();
      size.blocks = 0;
      break;
    }
  }

  fault_draw faults = draw_faults(rng, c.tool, size, choice.small ? 40000 : 400000);
  c.faults = join(faults.items);
  c.fault_items = static_cast<int>(faults.items.size());
  c.must_fail = !valid;
  // must_fail and must_succeed can both be false, and then either outcome is accepted. An upload
  // in reflash mode that overwrites the tool in RAM is such a case, as it may break the code that
  // serves it.
  c.must_succeed =
      valid && faults.harmless &&
      !(c.tool == tool_kind::upload && c.mode == MODE_REFLASH && hits_tool(c.address, c.size));

  c.argv = {paths.cartsim, "run",
            "--state",     "state",
            "--mode",      hex2(c.mode),
            "--rom",       "init_rom.bin",
            "--load",      "init_ram.bin@80000000",
            "--load",      "init_scratch.bin@1f800000",
            "--seed",      std::to_string(seed % 1000000007),
            "--log-file",  "log.txt",
            "--cpu",       "off"};  // the programs are data bytes
  for (const std::string &o : extra_options) c.argv.push_back(o);
  if (!c.faults.empty()) {
    c.argv.push_back("--faults");
    c.argv.push_back(c.faults);
  }
  // Separates cartsim's own options from the command line of the tool it runs.
  c.argv.push_back("--");
  c.argv.push_back(paths.tools_dir + "/" + tool_name(c.tool));
  add_port_option(rng, c.argv);
  for (const std::string &a : tool_args) c.argv.push_back(a);
  return c;
}

// Gives a command to repeat the run by hand. Arguments that are empty or hold characters outside
// the plain set are put in single quotes, such as a version record whose text has a space.
std::string shell_line(const soak_case &c) {
  std::string s = "cd " + c.dir + " &&";
  for (const std::string &a : c.argv) {
    bool plain = !a.empty() &&
                 a.find_first_not_of(
                     "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789@%+=:,./-_") ==
                     std::string::npos;
    s += " " + (plain ? a : "'" + a + "'");
  }
  return s;
}

namespace {

// What one run left behind, gathered once by check_case and shared by the checks for success and
// failure.
struct run_files {
  std::string out, err, log, psx;
  std::vector<std::string> log_lines;
  psx_image final;
  std::string load_error;
};

// Counts the lines that contain needle, not its occurrences, so a line holding it twice counts
// once.
int count_lines(const std::vector<std::string> &lines, const std::string &needle) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string &l) {
    return l.find(needle) != std::string::npos;
  }));
}

// The sum of the counts of failed tries on stdout (every line but the echo).
bool sum_of_counts(const std::string &out, bool has_echo, int &sum) {
  sum = 0;
  std::vector<std::string> lines = split_lines(out);
  // dumpram's first line is skipped as its echo. Empty output passes with a sum of 0, meaning no
  // failed tries.
  for (size_t i = has_echo ? 1 : 0; i < lines.size(); ++i) {
    char *end = nullptr;
    long v = std::strtol(lines[i].c_str(), &end, 10);
    // The whole line must be a number from 1 to 10. The test for empty is needed because strtol
    // stops at the end of an empty line without an error.
    if (lines[i].empty() || *end != '\0' || v < 1 || v > 10) return false;
    sum += static_cast<int>(v);
  }
  return true;
}

std::string last_line(const std::string &text) {
  std::vector<std::string> lines = split_lines(text);
  return lines.empty() ? "" : lines.back();
}

// Outside the job's range every byte is as before; inside it each byte is
// as before or as the finished job leaves it. Names the first byte outside
// that changed; notes one inside that is neither.
std::string each_byte_in_range(const std::string &area, const std::string &now,
                               const std::string &before, const std::string &after,
                               const std::string &target, bool &stray_in_range) {
  // The five strings describe the same area and must have equal lengths. Outside the job's range
  // before and after are equal, so accepting either one there still means unchanged.
  for (size_t i = 0; i < now.size(); ++i) {
    if (now[i] == before[i] || now[i] == after[i]) continue;
    // A byte that is neither old nor new, but lies inside the range, is noted for the verdict
    // instead of failing the case.
    if (target[i]) {
      stray_in_range = true;
      continue;
    }
    char b[160];
    // The masks stop a byte of 0x80 or more from being printed with its sign extended.
    std::snprintf(b, sizeof b, "%s byte %zx, outside the job's range, is %02x instead of %02x",
                  area.c_str(), i, now[i] & 0xFF, before[i] & 0xFF);
    return b;
  }
  return "";
}

std::string first_difference(const std::string &what, const std::string &got,
                             const std::string &want) {
  if (got == want) return "";
  // When one string is the beginning of the other, i stops at the shorter length: "abc" against
  // "abcd" differs at 3.
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  char b[200];
  std::snprintf(b, sizeof b, "%s differs: %zu bytes against %zu, first difference at %zx",
                what.c_str(), got.size(), want.size(), i);
  return b;
}

// Demands an exact match of all three areas and reports the first that differs. An empty result
// means they agree.
std::string memory_is(const psx_image &now, const psx_image &want, const char *when) {
  for (auto [area, got, expect] : {std::tuple{"RAM", &now.ram, &want.ram},
                                   std::tuple{"scratchpad", &now.scratch, &want.scratch},
                                   std::tuple{"ROM", &now.rom, &want.rom}}) {
    std::string d = first_difference(std::string(area) + " " + when, *got, *expect);
    if (!d.empty()) return d;
  }
  return "";
}

// The looser check for runs that did not finish: the job may have been cut off at any byte. For
// tools other than flashrom the old and the finished ROM are the same, so the ROM must be
// unchanged.
std::string memory_old_or_new(const soak_case &c, const psx_image &now, verdict &v) {
  std::string d = each_byte_in_range("RAM", now.ram, c.initial.ram, c.complete.ram, c.target.ram,
                                     v.stray_bytes_in_range);
  if (d.empty())
    d = each_byte_in_range("scratchpad", now.scratch, c.initial.scratch, c.complete.scratch,
                           c.target.scratch, v.stray_bytes_in_range);
  // The ROM is programmed whole or not at all.
  if (d.empty() && now.rom != c.initial.rom && now.rom != c.complete.rom)
    d = "ROM is neither the old image nor the new one";
  return d;
}

// Files in the run directory that no one asked for (a dump's temporary file
// left behind, say).
std::string stray_files(const soak_case &c) {
  static const char *known[] = {"init_ram.bin", "init_scratch.bin", "init_rom.bin", "state",
                                "log.txt",      "stdout.txt",       "stderr.txt"};
  std::string stray;
  // Looks at the top level only; what is inside the state directory is not examined.
  for (const auto &e : std::filesystem::directory_iterator(c.dir)) {
    std::string name = e.path().filename().string();
    if (std::find(std::begin(known), std::end(known), name) != std::end(known)) continue;
    if (name == c.input_name || name == c.output_name) continue;
    stray += (stray.empty() ? "" : " ") + name;
  }
  return stray;
}

// A failed dump must leave the output name as it found it: the older file with its content intact,
// or no file.
std::string check_output_file_kept(const soak_case &c) {
  const std::string path = c.dir + "/" + c.output_name;
  std::string content;
  if (c.precreated) {
    if (!read_file(path, content))
      return "the existing " + c.output_name + " is gone after a failure";
    if (content != c.precreated_content)
      return "the existing " + c.output_name + " was changed by a failure";
  } else if (file_exists(path)) {
    return c.output_name + " was left behind by a failure";
  }
  return "";
}

// An input that can no longer be read is reported as changed too. Dumps and cartver have no input
// and pass.
std::string check_input_kept(const soak_case &c) {
  if (c.input_name.empty()) return "";
  std::string content;
  if (!read_file(c.dir + "/" + c.input_name, content) || content != c.input)
    return "the input file " + c.input_name + " was changed";
  return "";
}

std::string check_success(const soak_case &c, const run_files &f) {
  // The log is the reference for how many tries failed; the tool's own counts are compared with it
  // below.
  const int bad = count_lines(f.log_lines, "bad checksum");
  // A handshake later than the budget in an exchange whose failure the frame
  // ignores puts the two ends out of step: the PC may then see a mismatch
  // the cartridge did not log. The counts must agree only without those.
  const bool in_step = c.faults.find("late") == std::string::npos;
  int counts = 0;
  std::string d;
  switch (c.tool) {
    case tool_kind::upload:
      if (!sum_of_counts(f.out, false, counts) || (in_step && counts != bad))
        return "the failed-try counts on stdout do not add up to the " + std::to_string(bad) +
               " bad checksums in the log";
      return memory_is(f.final, c.complete, "after the upload");
    case tool_kind::dumpram:
    case tool_kind::dumprom: {
      // Only dumpram echoes a line before its counts, so only its first line is left out of the
      // sum.
      if (!sum_of_counts(f.out, c.tool == tool_kind::dumpram, counts) || (in_step && counts != bad))
        return "the failed-try counts on stdout do not add up to the " + std::to_string(bad) +
               " bad checksums in the log";
      std::string content;
      if (!read_file(c.dir + "/" + c.output_name, content))
        return c.output_name + " is missing after Done.";
      d = first_difference(c.output_name + " against the emulated memory", content,
                           c.expected_output);
      // A correct file is not enough: memory must also be right, including the ROM copy that
      // dumprom leaves in RAM.
      if (d.empty()) d = memory_is(f.final, c.complete, "after the dump");
      return d;
    }
    case tool_kind::flashrom:
      if (!f.out.empty()) return "flashrom wrote to stdout";
      return memory_is(f.final, c.complete, "after flashing");
    case tool_kind::runexe: {
      char lines[64];
      std::snprintf(lines, sizeof lines, "text=%08x\npc=%08x\n", c.text, c.pc);
      if (f.out != lines) return "stdout is not the two address lines";
      // The spelling has to stay as it is, since it is compared literally with the tool's output.
      // Three bad checksums expect "WARNNING:# of checksum err: 3", none expects "Done.".
      std::string want = bad ? "WARNNING:# of checksum err: " + std::to_string(bad) : "Done.";
      const std::string last = last_line(f.err);
      if (in_step ? last != want
                  : last != "Done." && last.rfind("WARNNING:# of checksum err: ", 0) != 0)
        return "stderr does not end with \"" + want + "\"";
      // The first count rules out a second start and the second a wrong pc; together they mean one
      // start, at the right address.
      if (count_lines(f.log_lines, "exec ") != 1 ||
          count_lines(f.log_lines, "exec " + hex8(c.pc)) != 1)
        return "the log does not show exactly one exec " + hex8(c.pc);
      if (f.psx.find("exec " + hex8(c.pc)) == std::string::npos)
        return "psx.txt does not show exec " + hex8(c.pc);
      return memory_is(f.final, c.complete, "after runexe");
    }
    case tool_kind::cartver:
      if (f.out != c.expected_output) return "stdout is not the version line " + c.expected_output;
      return "";
  }
  return "";
}

// Also used for interrupted runs. Transfers may be partial, but every change must be one the job
// could have made.
std::string check_failure(const soak_case &c, const run_files &f, verdict &v) {
  std::string d;
  switch (c.tool) {
    case tool_kind::upload:
    case tool_kind::flashrom:
      return memory_old_or_new(c, f.final, v);
    case tool_kind::dumpram:
    case tool_kind::dumprom:
      d = check_output_file_kept(c);
      if (d.empty()) d = memory_old_or_new(c, f.final, v);
      return d;
    case tool_kind::runexe: {
      d = memory_old_or_new(c, f.final, v);
      if (!d.empty()) return d;
      int execs = count_lines(f.log_lines, "exec ");
      if (execs == 0) return "";
      // The PSX took the last byte of 'X' but its reply did not reach the
      // PC: acceptable only with the whole body in place and the right pc.
      if (execs != 1 || count_lines(f.log_lines, "exec " + hex8(c.pc)) != 1)
        return "a failed runexe started the PSX at the wrong address";
      // Here the strict comparison applies, because a program that was started must have its whole
      // body in place.
      if (!memory_is(f.final, c.complete, "").empty())
        return "a failed runexe started the PSX on a partial body";
      v.started_after_failure = true;
      return "";
    }
    case tool_kind::cartver:
      if (!f.out.empty()) return "a failed cartver wrote to stdout";
      return "";
  }
  return "";
}

}  // namespace

// Judges one finished run, stopping at the first problem. It settles how the process ended before
// looking at files and memory, since the outcome decides which set of checks applies.
verdict check_case(const soak_case &c, const process_outcome &p) {
  verdict v;
  run_files f;
  read_file(c.dir + "/stdout.txt", f.out);
  read_file(c.dir + "/stderr.txt", f.err);
  read_file(c.dir + "/log.txt", f.log);
  read_file(c.dir + "/state/psx.txt", f.psx);
  f.log_lines = split_lines(f.log);
  // Sets the shared v and returns a copy, so an outcome or note stored earlier is kept in the
  // failing verdict.
  auto fail = [&](const std::string &why) {
    v.ok = false;
    v.problem = why;
    return v;
  };
  if (!p.started) return fail("cartsim could not be started");
  if (!f.final.load(c.dir + "/state", f.load_error)) return fail("state: " + f.load_error);

  if (p.interrupted) {
    v.outcome = outcome_kind::interrupted;
    v.note = p.why_interrupted;
    // Only a cartridge that stopped answering in a wait without a limit (the
    // final reply of 'B' or 'U') may keep a tool waiting.
    bool rom_wait = c.tool == tool_kind::dumprom || c.tool == tool_kind::flashrom;
    std::vector<std::string> lines = f.log_lines;
    // A disconnect may be logged after the stall when the tool is ended, so one such line is
    // removed before the last one is tested.
    if (!lines.empty() && lines.back().rfind("disconnect", 0) == 0) lines.pop_back();
    if (!rom_wait || lines.empty() || lines.back() != "stall")
      return fail("the tool did not end: " + p.why_interrupted);
  } else if (p.signal != 0) {
    return fail("cartsim ended by signal " + std::to_string(p.signal));
  } else if (p.exit_status == 0) {
    // Exit status 0 means success and 1 a reported failure. Anything else, like a signal, fails
    // the case at once.
    v.outcome = outcome_kind::success;
  } else if (p.exit_status == 1) {
    v.outcome = outcome_kind::failure;
  } else {
    return fail("exit status " + std::to_string(p.exit_status));
  }

  // Checked whatever the outcome: no run may alter its input file.
  std::string d = check_input_kept(c);
  if (!d.empty()) return fail(d);
  std::string stray = stray_files(c);
  // A tool ended by SIGTERM cannot tidy up; what it leaves is counted, not failed.
  if (!stray.empty() && p.interrupted)
    v.note += "; left behind: " + stray;
  else if (!stray.empty())
    return fail("files left in the directory: " + stray);

  if (v.outcome == outcome_kind::success) {
    if (c.must_fail) return fail("a run that had to fail succeeded");
    // runexe is left out because it may end with its checksum warning, which check_success tests;
    // cartver is judged by its stdout instead.
    if (c.tool != tool_kind::runexe && c.tool != tool_kind::cartver && last_line(f.err) != "Done.")
      return fail("exit status 0 without \"Done.\" on stderr");
    d = check_success(c, f);
  } else {
    // Interrupted runs skip the tests of the final message, but still go through check_failure
    // below.
    if (v.outcome == outcome_kind::failure) {
      if (c.must_succeed) return fail("failed although no fault drawn can make it fail");
      const std::string last = last_line(f.err);
      if (last == "Done.") return fail("exit status 1 with \"Done.\" on stderr");
      // The two ROM tools report a failure with a code in brackets, upload and dumpram with a bare
      // "Failed.". For runexe and cartver only a false "Done." is ruled out.
      bool coded = c.tool == tool_kind::dumprom || c.tool == tool_kind::flashrom;
      if ((c.tool == tool_kind::upload || c.tool == tool_kind::dumpram) && last != "Failed.")
        return fail("exit status 1 without \"Failed.\" at the end of stderr");
      if (coded && last.rfind("Failed.(", 0) != 0)
        return fail("exit status 1 without \"Failed.(code)\" at the end of stderr");
    }
    d = check_failure(c, f, v);
  }
  // Returned before the log's ending is examined, so a memory or output problem is reported ahead
  // of a port left busy.
  if (!d.empty()) return fail(d);

  // The tool leaves the port idle at the end, unless the cartridge hung up.
  if (!p.interrupted && c.faults.find("hangup") == std::string::npos &&
      (f.log_lines.empty() || f.log_lines.back() != "disconnect data=00"))
    return fail("the log does not end with \"disconnect data=00\"");
  return v;
}
