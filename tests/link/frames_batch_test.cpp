// SPDX-License-Identifier: GPL-2.0-or-later
// Several block frames in one guarded batch: a job's planned block loop
// against the emulated cartridge through a port whose far end runs batches
// of frames in process (the virtual cable's batch engine, no socket). The
// cartridge sees exactly what it sees one access at a time, blocks gone
// wrong end the batch there, and a stop during a frame ends the job after
// that frame with the cartridge between commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cable_batch.h"
#include "cartlink.h"
#include "emulated_cartridge.h"
#include "port_batch.h"
#include "port_io.h"

namespace {

using bytes = std::vector<uint8_t>;
using lines = std::vector<std::string>;

constexpr uint16_t BASE = 0x378;
constexpr uint16_t BLOCK = 256;

// The far end runs each batch (frames: how many frames it runs in one; 0:
// none, every access live) on the cartridge at once; the accesses that
// follow are answered from its answer until it runs out, as on the cable.
class frames_port : public port_backend {
public:
  frames_port(emulated_cartridge &cart, int frames) : cart_(cart), frames_(frames) {}

  void write_register(unsigned offset, uint8_t value) override {
    if (answers_.replay.take_write()) return;
    ++live_accesses;
    if (offset == PORT_DATA) cart_.on_data(value);
  }
  uint8_t read_status() override {
    if (const int status = answers_.replay.take_read(); status >= 0)
      return static_cast<uint8_t>(status);
    ++live_accesses;
    return cart_.on_status_read();
  }
  bool offers_batches() const override { return frames_ > 0; }
  int frames_per_batch() const override { return frames_; }
  bool run_batch(const uint8_t *ops, size_t size) override {
    end_batch();
    std::string error;
    answer_.clear();
    if (!cable_run_batch(cart_, ops, size, answer_, &error)) return false;
    ++batches;
    answers_.take(answer_.data());
    return true;
  }
  void end_batch() override { answers_.clear(); }
  bool batch_left(bool *cut_short) const override { return answers_.left(cut_short); }
  void park_batch(bool parked) override { answers_.park(parked); }

  int batches = 0;
  size_t live_accesses = 0;  // accesses that reached the cartridge one by one

private:
  emulated_cartridge &cart_;
  int frames_;
  std::vector<uint8_t> answer_;
  batch_answers answers_;
};

cartridge_config checksum_faults(std::vector<uint32_t> blocks) {
  cartridge_config config;
  config.faults.checksum_blocks = std::move(blocks);
  return config;
}

// A job's read loop: up to three tries a block; a stop ends it before the
// next command.
struct read_loop_result {
  int16_t result = 0;
  int blocks = 0;
  bytes data;
};

read_loop_result read_blocks(uint32_t address, uint32_t size) {
  read_loop_result r;
  cart_plan_reads(address, size, BLOCK);
  for (uint32_t done = 0; done < size && !link_stop_requested();) {
    const auto length = static_cast<int16_t>(size - done < BLOCK ? size - done : BLOCK);
    uint8_t block[BLOCK];
    for (int tries = 0; tries < 3; ++tries)
      if ((r.result = cart_read_memory(block, length, address + done)) <= 0) break;
    if (r.result != 0) break;
    r.data.insert(r.data.end(), block, block + length);
    ++r.blocks;
    done += static_cast<uint32_t>(length);
  }
  cart_plan_end();
  return r;
}

// The same job in one cartridge through a port that makes every access
// live, and in another through the batched port.
struct both_ways {
  explicit both_ways(cartridge_config config = {}, int frames = BATCH_FRAMES_MAX)
      : plain(config), batched(config) {
    port_table_install(1, std::make_unique<frames_port>(plain, 0), BASE);
    auto owned = std::make_unique<frames_port>(batched, frames);
    port = owned.get();
    port_table_install(2, std::move(owned), BASE + 0x100);
  }
  ~both_ways() {
    link_select_port(0);
    port_table_reset();
    link_clear_stop();
  }
  // Runs job on the batched cartridge, then on the plain one.
  template <class Job> void run(Job job) {
    link_select_port(BASE + 0x100);
    EXPECT_EQ(cart_connect(), 0);
    batched_result = job();
    link_clear_stop();
    link_select_port(BASE);
    EXPECT_EQ(cart_connect(), 0);
    plain_result = job();
    link_clear_stop();
  }

  emulated_cartridge plain, batched;
  frames_port *port = nullptr;
  read_loop_result batched_result, plain_result;
};

TEST(FramesBatch, APlannedReadTakesABatchForSeveralBlocksAndTheCartridgeSeesTheSame) {
  both_ways w;
  w.run([] { return read_blocks(0x80010000, 20 * BLOCK + 100); });
  EXPECT_EQ(w.batched_result.result, 0);
  EXPECT_EQ(w.batched_result.blocks, 21);
  EXPECT_EQ(w.batched_result.data, w.plain_result.data);
  EXPECT_EQ(w.batched.log(), w.plain.log());
  EXPECT_EQ(w.batched.state().ram, w.plain.state().ram);
  // As many frames as 64 KiB of operations hold, then the rest: far fewer
  // batches than blocks.
  EXPECT_GE(w.port->batches, 2);
  EXPECT_LE(w.port->batches, 3);
  EXPECT_TRUE(w.batched.between_commands());
}

// A block whose checksum byte is wrong is the last one the far end makes:
// the tool tries it again, and the batch for the retry takes the rest.
TEST(FramesBatch, ABadChecksumEndsTheBatchAtItsBlockAndTheRetryGoesOn) {
  for (const std::vector<uint32_t> &faults : {std::vector<uint32_t>{0}, {5}, {5, 6}, {12, 14}}) {
    SCOPED_TRACE(::testing::PrintToString(faults));
    both_ways w(checksum_faults(faults));
    w.run([] { return read_blocks(0x80010000, 16 * BLOCK); });
    EXPECT_EQ(w.batched_result.result, 0);
    EXPECT_EQ(w.batched_result.data, w.plain_result.data);
    EXPECT_EQ(w.batched.log(), w.plain.log());
    EXPECT_TRUE(w.batched.between_commands());
  }
}

// A cartridge that answers every handshake 300 reads late needs about
// half a batch's reads for one frame: the batches carry one frame each, so
// none runs out of reads inside a frame queued ahead, whose rest would be
// made live, a round trip a read (and a stop held to its end would wait).
TEST(FramesBatch, ASlowCartridgeGetsOneFrameABatchAndNoFrameIsFinishedLive) {
  cartridge_config late;
  late.faults.late.push_back(late_rule{300, {}, {}});
  both_ways w(late);
  size_t live = 0;
  w.run([&w, &live] {
    const size_t before = w.port->live_accesses;
    read_loop_result r = read_blocks(0x80010000, 6 * BLOCK);
    if (live == 0) live = w.port->live_accesses - before + 1;
    return r;
  });
  EXPECT_EQ(w.batched_result.result, 0);
  EXPECT_EQ(w.batched_result.data, w.plain_result.data);
  EXPECT_EQ(w.batched.log(), w.plain.log());
  EXPECT_EQ(live, 1u) << "accesses made live during the job: " << live - 1;
  EXPECT_EQ(w.port->batches, 6);
  EXPECT_TRUE(w.batched.between_commands());
}

TEST(FramesBatch, BlocksThatNeverGetThroughEndTheJobAsUnbatched) {
  both_ways w(checksum_faults({3, 4, 5}));
  w.run([] { return read_blocks(0x80010000, 16 * BLOCK); });
  EXPECT_EQ(w.batched_result.result, 1);
  EXPECT_EQ(w.batched_result.blocks, 3);
  EXPECT_EQ(w.batched.log(), w.plain.log());
  EXPECT_TRUE(w.batched.between_commands());
}

// Writes: the data of the frames queued ahead is the plan's. A call whose
// data is not what was planned (a job that broke its word) is made as it
// is, not answered from the batch: the cartridge then holds what the job
// sent last, as unbatched.
TEST(FramesBatch, PlannedWritesLandAsSentAndACallThatLeavesThePlanIsMadeAsItIs) {
  bytes data(10 * BLOCK);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 7);
  for (bool keep_to_plan : {true, false}) {
    SCOPED_TRACE(keep_to_plan ? "as planned" : "block 7 not as planned");
    both_ways w(checksum_faults({4}));
    auto job = [&data, keep_to_plan] {
      read_loop_result r;
      cart_plan_writes(data.data(), static_cast<uint32_t>(data.size()), 0x80020000, BLOCK);
      for (uint32_t done = 0; done < data.size(); done += BLOCK) {
        bytes block(data.begin() + done, data.begin() + done + BLOCK);
        if (!keep_to_plan && done == 7 * BLOCK) block[9] ^= 0xFF;
        for (int tries = 0; tries < 3; ++tries)
          if ((r.result = cart_write_memory(block.data(), BLOCK, 0x80020000 + done)) <= 0) break;
        if (r.result != 0) break;
        ++r.blocks;
      }
      cart_plan_end();
      return r;
    };
    w.run(job);
    EXPECT_EQ(w.batched_result.result, 0);
    EXPECT_EQ(w.batched_result.blocks, 10);
    if (keep_to_plan) {
      EXPECT_EQ(w.batched.log(), w.plain.log());
    }
    EXPECT_TRUE(w.batched.state().ram == w.plain.state().ram);
    EXPECT_TRUE(w.batched.between_commands());
  }
}

// A stop asked for during a frame ends the job after that frame, not after
// the batch: the frames the far end made ahead are in the cartridge's log
// (it made them before the stop came), the job made no more, and the
// cartridge is between commands, so that the next command goes through.
// Where the far end stopped inside a frame ahead (its checksum went wrong),
// that frame is finished first; left half made, the next command would be
// taken as its rest.
TEST(FramesBatch, AStopDuringAFrameEndsTheJobAfterItWithTheCartridgeBetweenCommands) {
  for (const std::vector<uint32_t> &faults : {std::vector<uint32_t>{}, {6}}) {
    SCOPED_TRACE(::testing::PrintToString(faults));
    both_ways w(checksum_faults(faults));
    link_select_port(BASE + 0x100);
    ASSERT_EQ(cart_connect(), 0);
    struct stop_at {
      int frames = 0;
    } at;
    link_set_observer(
        [](const link_command_report &report, bool done, void *context) {
          auto *s = static_cast<stop_at *>(context);
          if (done && report.command == 'r' && ++s->frames == 2) link_request_stop();
        },
        &at);
    const read_loop_result r = read_blocks(0x80010000, 16 * BLOCK);
    link_set_observer(nullptr, nullptr);
    EXPECT_EQ(r.blocks, 2);
    EXPECT_EQ(at.frames, 2);
    EXPECT_TRUE(link_stop_requested());
    // A plan's first batch carries one frame; the second, begun with the
    // frame the stop comes in, the frames queued after it.
    EXPECT_EQ(w.port->batches, 2);
    EXPECT_TRUE(w.batched.between_commands());
    // The log: the wake-up, then the blocks the far end made, through the
    // one that went wrong.
    const lines log = w.batched.log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[2], "read 80010100+256 ok");
    if (!faults.empty()) {
      EXPECT_EQ(log.size(), 1u + 7u);
      EXPECT_EQ(log.back().rfind("read 80010600+256", 0), 0u) << log.back();
    }
    link_clear_stop();
    EXPECT_EQ(cart_query_mode(), 'H');
  }
}

// A far end that runs one frame at a time is given one frame a batch.
TEST(FramesBatch, APortOfOneFrameABatchGetsOneBatchABlock) {
  both_ways w({}, 1);
  w.run([] { return read_blocks(0x80010000, 5 * BLOCK); });
  EXPECT_EQ(w.batched_result.blocks, 5);
  EXPECT_EQ(w.port->batches, 5);
  EXPECT_EQ(w.batched.log(), w.plain.log());
}

}  // namespace
