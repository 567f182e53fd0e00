// SPDX-License-Identifier: GPL-2.0-or-later
#include "psx_cpu.h"

#include <cstdio>
#include <cstring>

#include <unicorn/unicorn.h>

#include "psx_bus.h"

namespace {

// QEMU's numbers for the MIPS exceptions that reach UC_HOOK_INTR.
enum : uint32_t {
  EXCP_ADEL = 12,
  EXCP_ADES = 13,
  EXCP_IBE = 15,
  EXCP_SYSCALL = 17,
  EXCP_BREAK = 18,
  EXCP_CPU = 19,
  EXCP_RI = 20,
  EXCP_OVERFLOW = 21,
  EXCP_TRAP = 22,
  EXCP_TLBL = 26,
  EXCP_TLBS = 27,
  EXCP_DBE = 28,
};

// The exceptions that stop a program, by name.
struct exception_name {
  uint32_t number;
  const char *word;
  const char *text;
};
constexpr exception_name EXCEPTION_NAMES[] = {
    {EXCP_ADEL, "address-error", "address error on a load or fetch"},
    {EXCP_ADES, "address-error", "address error on a store"},
    {EXCP_RI, "reserved-instruction", "reserved instruction"},
    {EXCP_OVERFLOW, "overflow", "integer overflow"},
    {EXCP_TRAP, "trap", "trap"},
    {EXCP_CPU, "coprocessor-unusable", "coprocessor unusable"},
    {EXCP_TLBL, "unmapped-access", "used an address in kseg2, where nothing is"},
    {EXCP_TLBS, "unmapped-access", "used an address in kseg2, where nothing is"},
};

constexpr uint32_t OP_B_SELF = 0x1000FFFF;  // beq zero, zero, . (b .)
constexpr uint32_t OP_NOP = 0;

std::string hex8(uint32_t value) {
  char text[12];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

// The code of a break or syscall as the assembler takes it: "syscall N"
// fills the 20-bit field, "break N" its upper 10 bits and "break N,M" both
// halves (gcc's check for a division by zero is "break 7").
std::string code_text(bool brk, uint32_t word) {
  if (!brk) return "syscall " + std::to_string((word >> 6) & 0xFFFFF);
  std::string text = "break " + std::to_string((word >> 16) & 0x3FF);
  if (const uint32_t second = (word >> 6) & 0x3FF) text += "," + std::to_string(second);
  return text;
}

uint32_t word_at(const cartridge_state &state, uint32_t address) {
  uint32_t word = 0;
  for (int i = 0; i < 4; ++i)
    if (auto byte = psx_bus_read(state, address + i)) word |= uint32_t{*byte} << (8 * i);
  return word;
}

}  // namespace

struct psx_cpu::engine {
  uc_engine *uc = nullptr;
  uc_hook hooks[3] = {};
  ~engine() {
    if (uc) uc_close(uc);
  }

  static psx_cpu &cpu(void *user) { return *static_cast<psx_cpu *>(user); }

  static void stop_with(psx_cpu &c, uc_engine *uc, cpu_stop stop) {
    if (!c.stop_) c.stop_ = std::move(stop);
    uc_emu_stop(uc);
  }

  static void on_block(uc_engine *uc, uint64_t address, uint32_t size, void *user) {
    psx_cpu &c = cpu(user);
    const uint32_t at = static_cast<uint32_t>(address);
    c.block_ = at;
    c.block_size_ = size;
    // 0xA0, 0xB0, 0xC0 in any RAM window (the first test is all most
    // blocks cost: this runs for every block).
    const uint32_t low = at & 0xDFFFFFFF;  // kseg1 onto kseg0
    if ((low == 0xA0 || low == 0xB0 || low == 0xC0 || low == 0x800000A0 || low == 0x800000B0 ||
         low == 0x800000C0)) {
      uint32_t function = 0;
      uc_reg_read(uc, UC_MIPS_REG_T1, &function);
      char text[96];
      std::snprintf(text, sizeof text,
                    "called the BIOS (%02Xh function %02Xh), which cartsim lacks", at & 0xFF,
                    function & 0xFF);
      stop_with(c, uc, {"bios-call", at, true, std::nullopt, text});
      return;
    }
    // A branch to itself with a nop in its delay slot: the program has
    // nothing left to do and waits forever. A two-instruction block found
    // not to be one is not looked at again in this slice: a delay loop is
    // such a block, entered millions of times a second.
    if (size == 8 && at != c.not_an_end_) {
      if (word_at(c.state_, at) == OP_B_SELF && word_at(c.state_, at + 4) == OP_NOP) {
        stop_with(c, uc, {"ended", at, true, std::nullopt, "ended: it waits in a loop"});
        return;
      }
      c.not_an_end_ = at;
    }
    // A stop asked for here takes effect before this block runs: the slice
    // ends at its start, and the next one begins there.
    if (c.slice_ >= c.budget_) {
      uc_emu_stop(uc);
      return;
    }
    c.slice_ += size / 4;
  }

  // The first instruction of the current block that matches (opcode under
  // mask), to name the exact PC of a break or syscall.
  static std::optional<uint32_t> find_in_block(const psx_cpu &c, uint32_t mask, uint32_t opcode) {
    for (uint32_t a = c.block_; a - c.block_ < c.block_size_; a += 4)
      if ((word_at(c.state_, a) & mask) == opcode) return a;
    return std::nullopt;
  }

  static void on_exception(uc_engine *uc, uint32_t number, void *user) {
    psx_cpu &c = cpu(user);
    cpu_stop s;
    s.pc = c.block_;
    s.pc_exact = false;
    switch (number) {
      case EXCP_BREAK:
      case EXCP_SYSCALL: {
        const bool brk = number == EXCP_BREAK;
        s.word = brk ? "break" : "syscall";
        if (auto at = find_in_block(c, 0xFC00003F, brk ? 0x0000000D : 0x0000000C)) {
          s.pc = *at;
          s.pc_exact = true;
          s.text = code_text(brk, word_at(c.state_, *at));
        } else {
          s.text = s.word;
        }
        break;
      }
      default:
        s.word = "exception";
        s.text = "exception " + std::to_string(number);
        if (number == EXCP_IBE || number == EXCP_DBE) s.text += " (bus error)";
        for (const exception_name &e : EXCEPTION_NAMES)
          if (e.number == number) {
            s.word = e.word;
            s.text = e.text;
          }
        break;
    }
    stop_with(c, uc, std::move(s));
  }

  static bool on_bad_access(uc_engine *uc, uc_mem_type type, uint64_t address, int, int64_t,
                            void *user) {
    psx_cpu &c = cpu(user);
    const uint32_t at = static_cast<uint32_t>(address);
    cpu_stop s;
    s.address = at;
    s.pc = c.block_;
    s.pc_exact = false;
    switch (type) {
      case UC_MEM_FETCH_UNMAPPED:
      case UC_MEM_FETCH_PROT:
        s.pc = at;
        s.pc_exact = true;
        if (at == CPU_RETURN_ADDRESS) {
          uint32_t v0 = 0;
          uc_reg_read(uc, UC_MIPS_REG_V0, &v0);
          s.word = "returned";
          s.text = "returned from its entry point (v0 " + hex8(v0) + ")";
        } else {
          s.word = "unmapped-fetch";
          s.text = "jumped to " + hex8(at) + ", where nothing is";
        }
        break;
      case UC_MEM_WRITE_PROT:
        s.word = "rom-write";
        s.text = "wrote to the ROM at " + hex8(at);
        break;
      case UC_MEM_WRITE_UNMAPPED:
        s.word = "unmapped-write";
        s.text = "wrote to " + hex8(at) + ", where nothing is";
        break;
      default:
        s.word = "unmapped-read";
        s.text = "read from " + hex8(at) + ", where nothing is";
        break;
    }
    if (!c.stop_) c.stop_ = std::move(s);
    return false;
  }

  static uint64_t scratch_read(uc_engine *, uint64_t offset, unsigned size, void *user) {
    const psx_cpu &c = cpu(user);
    uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i)
      if (offset + i < PSX_SCRATCHPAD_SIZE)
        value |= uint64_t{c.state_.scratchpad[offset + i]} << (8 * i);
    return value;
  }
  static void scratch_write(uc_engine *, uint64_t offset, unsigned size, uint64_t value,
                            void *user) {
    psx_cpu &c = cpu(user);
    for (unsigned i = 0; i < size; ++i)
      if (offset + i < PSX_SCRATCHPAD_SIZE)
        c.state_.scratchpad[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  static uint64_t io_read(uc_engine *, uint64_t, unsigned, void *user) {
    ++cpu(user).io_reads_;
    return 0;
  }
  static void io_write(uc_engine *, uint64_t, unsigned, uint64_t, void *user) {
    ++cpu(user).io_writes_;
  }
};

psx_cpu::psx_cpu(cartridge_state &state) : state_(state) {}
psx_cpu::~psx_cpu() = default;

bool psx_cpu::start(uint32_t pc, std::string &error) {
  engine_.reset();
  started_ = false;
  stop_.reset();
  io_reads_ = io_writes_ = instructions_ = 0;
  auto e = std::make_unique<engine>();
  auto failed = [&](const char *what, uc_err err) {
    error = std::string("the CPU emulator cannot ") + what + ": " + uc_strerror(err);
    return false;
  };
  uc_err err =
      uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_LITTLE_ENDIAN), &e->uc);
  if (err != UC_ERR_OK) return failed("start", err);
  // The views of one store: Unicorn gives kseg0 and kseg1 the physical
  // addresses behind them, so each physical range is mapped once.
  for (uint32_t base = 0; base < PSX_RAM_MIRRORED; base += PSX_RAM_SIZE)
    if ((err = uc_mem_map_ptr(e->uc, base, PSX_RAM_SIZE, UC_PROT_ALL, state_.ram.data())))
      return failed("map RAM", err);
  if ((err = uc_mem_map_ptr(e->uc, PSX_ROM_PHYSICAL, CART_ROM_SIZE, UC_PROT_READ | UC_PROT_EXEC,
                            state_.rom.data())))
    return failed("map the ROM", err);
  if ((err = uc_mmio_map(e->uc, PSX_SCRATCHPAD_PHYSICAL, PSX_IO_PHYSICAL - PSX_SCRATCHPAD_PHYSICAL,
                         engine::scratch_read, this, engine::scratch_write, this)))
    return failed("map the scratchpad", err);
  if ((err = uc_mmio_map(e->uc, PSX_IO_PHYSICAL, PSX_IO_END - PSX_IO_PHYSICAL, engine::io_read,
                         this, engine::io_write, this)))
    return failed("map the I/O ports", err);
  if ((err = uc_hook_add(e->uc, &e->hooks[0], UC_HOOK_BLOCK,
                         reinterpret_cast<void *>(engine::on_block), this, 1, 0)) ||
      (err = uc_hook_add(e->uc, &e->hooks[1], UC_HOOK_INTR,
                         reinterpret_cast<void *>(engine::on_exception), this, 1, 0)) ||
      (err = uc_hook_add(e->uc, &e->hooks[2], UC_HOOK_MEM_INVALID,
                         reinterpret_cast<void *>(engine::on_bad_access), this, 1, 0)))
    return failed("watch the program", err);
  const uint32_t sp = CPU_START_SP, ra = CPU_RETURN_ADDRESS;
  uc_reg_write(e->uc, UC_MIPS_REG_SP, &sp);
  uc_reg_write(e->uc, UC_MIPS_REG_RA, &ra);
  uc_reg_write(e->uc, UC_MIPS_REG_PC, &pc);
  engine_ = std::move(e);
  started_ = true;
  block_ = pc;
  block_size_ = 0;
  return true;
}

uint32_t psx_cpu::pc() const {
  uint32_t pc = 0;
  if (engine_) uc_reg_read(engine_->uc, UC_MIPS_REG_PC, &pc);
  return pc;
}

uint64_t psx_cpu::run(uint64_t instructions) {
  if (!running() || instructions == 0) return 0;
  budget_ = instructions;
  slice_ = 0;
  not_an_end_ = NO_BLOCK;  // the program or the cable may have changed it since
  // No count: a count can end a slice between a branch and its delay slot.
  // The block hook stops the slice, at a block's start, once the budget is
  // spent. An address no instruction can have as its end.
  const uc_err err = uc_emu_start(engine_->uc, pc(), 0xFFFFFFFF, 0, 0);
  if (err != UC_ERR_OK && !stop_)
    stop_ = cpu_stop{"exception", block_, false, std::nullopt,
                     std::string("the CPU emulator stopped: ") + uc_strerror(err)};
  instructions_ += slice_;
  return slice_;
}

// Only the range: dropping every block (UC_CTL_TB_FLUSH) clears all of
// Unicorn's code buffer, which costs far more than any slice.
void psx_cpu::forget_code(uint32_t address, uint32_t length) {
  if (!engine_ || length == 0 || !psx_physical(address)) return;
  uc_ctl_remove_cache(engine_->uc, uint64_t{address}, uint64_t{address} + length);
}
