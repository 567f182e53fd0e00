// The output file of dumpram and dumprom, and the input file of the others.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>

#include "input_file.h"
#include "output_file.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// Checks the two file helpers on real files in a scratch directory made anew for each test. An
// output file is opened, written and then committed: before the commit a regular target keeps its
// old state, and a discard or a plain destruction leaves it so. Devices and FIFOs are written
// directly instead, so a discard cannot take their bytes back. Tests list the directory afterwards
// to catch any helper file left beside the target.
class FileHelpers : public ::testing::Test {
protected:
  void SetUp() override {
    scratch = std::make_unique<scratch_dir>();
    dir = scratch->path();
    // The umask belongs to the whole process, so it is fixed for predictable modes and put back in
    // TearDown, or later tests would inherit it.
    old_umask = umask(022);
  }
  void TearDown() override {
    umask(old_umask);
    scratch.reset();
  }

  std::string path(const std::string &name) const { return (dir / name).string(); }

  // The temporary stream closes at the end of its statement, so the content is written before
  // chmod. The order lets a 0444 file be filled first, and chmod sets the mode exactly, whatever
  // the umask.
  static void put(const std::string &p, const std::string &content, mode_t mode = 0644) {
    std::ofstream(p, std::ios::binary) << content;
    chmod(p.c_str(), mode);
  }
  // A missing file reads as an empty string, the same as an empty one; tests that care about the
  // difference also look at names().
  static std::string get(const std::string &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Follows symbolic links, and gives 0 if the file cannot be examined.
  static mode_t mode_of(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  // One level deep, and sorted by the set, so comparisons do not depend on the order in which the
  // directory is read.
  std::set<std::string> names() const {
    std::set<std::string> s;
    for (const auto &e : fs::directory_iterator(dir)) s.insert(e.path().filename().string());
    return s;
  }

  std::unique_ptr<scratch_dir> scratch;
  fs::path dir;
  mode_t old_umask = 0;
};

TEST_F(FileHelpers, NewFileAppearsOnlyWhenCommittedWithTheUmaskMode) {
  for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
    umask(mask);
    std::string p = path("new.bin");
    // The file must be new in each round, since an existing one would hand its mode on. The masks
    // 022, 077 and 0 then give 0644, 0600 and 0666.
    fs::remove(p);
    output_file out;
    ASSERT_TRUE(out.open(p.c_str()));
    ASSERT_TRUE(out.write("abc", 3));
    EXPECT_FALSE(fs::exists(p)) << "visible before it is complete";
    ASSERT_TRUE(out.commit());
    EXPECT_EQ(get(p), "abc");
    EXPECT_EQ(mode_of(p), 0666 & ~mask) << "umask " << mask;
    EXPECT_EQ(names(), std::set<std::string>{"new.bin"});
  }
}

TEST_F(FileHelpers, DiscardLeavesAnExistingFileAsItWas) {
  std::string p = path("keep.bin");
  put(p, "old contents", 0640);
  {
    // The inner scope ends the object's life before the checks, so anything its destructor does to
    // the directory is seen too.
    output_file out;
    ASSERT_TRUE(out.open(p.c_str()));
    ASSERT_TRUE(out.write("new", 3));
    out.discard();
  }
  {
    output_file out;  // dropped without commit, as on an early return
    ASSERT_TRUE(out.open(p.c_str()));
    ASSERT_TRUE(out.write("new", 3));
  }
  EXPECT_EQ(get(p), "old contents");
  EXPECT_EQ(mode_of(p), 0640u);
  EXPECT_EQ(names(), std::set<std::string>{"keep.bin"});
}

TEST_F(FileHelpers, CommitReplacesAnExistingFileAndKeepsItsMode) {
  std::string p = path("image.bin");
  // Mode 0600 differs from the 0644 that a new file would get under this umask, and the old
  // content is longer than the new, so a left-over tail would show.
  put(p, "a much longer old content", 0600);
  output_file out;
  ASSERT_TRUE(out.open(p.c_str()));
  ASSERT_TRUE(out.write("xy", 2));
  ASSERT_TRUE(out.commit());
  EXPECT_EQ(get(p), "xy");
  EXPECT_EQ(mode_of(p), 0600u);
  EXPECT_EQ(names(), std::set<std::string>{"image.bin"});
}

// Replacing the name given would turn the link into a regular file and leave the real one old. The
// link must be followed, so that its target gets the new content.
TEST_F(FileHelpers, ASymbolicLinkKeepsPointingAtTheNewFile) {
  fs::create_directory(dir / "real");
  std::string target = path("real/rom.bin");
  put(target, "old");
  fs::create_symlink(target, dir / "link.bin");
  output_file out;
  ASSERT_TRUE(out.open(path("link.bin").c_str()));
  ASSERT_TRUE(out.write("new", 3));
  ASSERT_TRUE(out.commit());
  EXPECT_TRUE(fs::is_symlink(dir / "link.bin"));
  EXPECT_EQ(get(target), "new");
  EXPECT_EQ(names(), (std::set<std::string>{"link.bin", "real"}));
}

TEST_F(FileHelpers, PathsThatCannotBeWrittenAreRefused) {
  fs::create_directory(dir / "sub");
  // A missing parent, a directory, and two names with a trailing slash, which cannot name a file.
  // All must fail at open, before a tool has spent time on a transfer.
  for (const std::string &p : {path("missing/x.bin"), path("sub"), path("nothere/"), path("sub/")}) {
    output_file out;
    EXPECT_FALSE(out.open(p.c_str())) << p;
  }
  EXPECT_EQ(names(), std::set<std::string>{"sub"});
  EXPECT_TRUE(fs::is_empty(dir / "sub"));
}

// Putting a new file in place of an old one needs write permission on the directory, not on the
// file, so this refusal takes a check of the file itself.
TEST_F(FileHelpers, AReadOnlyFileIsRefusedAndKept) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  std::string p = path("ro.bin");
  put(p, "locked", 0444);
  output_file out;
  EXPECT_FALSE(out.open(p.c_str()));
  EXPECT_EQ(get(p), "locked");
  EXPECT_EQ(names(), std::set<std::string>{"ro.bin"});
}

TEST_F(FileHelpers, ADeviceIsWrittenDirectlyAndAFailedFlushIsAnError) {
  output_file null_out;
  ASSERT_TRUE(null_out.open("/dev/null"));
  ASSERT_TRUE(null_out.write("abc", 3));
  EXPECT_TRUE(null_out.commit());

  output_file full_out;  // every write to /dev/full fails with ENOSPC
  ASSERT_TRUE(full_out.open("/dev/full"));
  // The result is not checked, since buffered bytes may not reach the device until the flush. The
  // commit is where the failure must show.
  full_out.write("abc", 3);
  EXPECT_FALSE(full_out.commit());
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

TEST_F(FileHelpers, AFifoIsWrittenDirectlyAndNeverRemoved) {
  std::string p = path("pipe");
  ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
  int reader = ::open(p.c_str(), O_RDONLY | O_NONBLOCK);  // so the writer's open does not wait
  ASSERT_GE(reader, 0);
  {
    output_file out;
    ASSERT_TRUE(out.open(p.c_str()));
    ASSERT_TRUE(out.write("hi", 2));
    out.discard();
  }
  char buffer[8] = {};
  // The two bytes are in the pipe despite the discard, and they stay readable after the writer has
  // closed.
  EXPECT_EQ(::read(reader, buffer, sizeof buffer), 2);
  ::close(reader);
  EXPECT_TRUE(fs::is_fifo(p));
  EXPECT_EQ(names(), std::set<std::string>{"pipe"});
}

TEST_F(FileHelpers, InputFileReadsBlocksAndReportsADirectoryAsAReadError) {
  std::string p = path("in.bin");
  put(p, std::string(300, 'z'));
  input_file in(p.c_str());
  ASSERT_TRUE(in.is_open());
  EXPECT_EQ(in.regular_size(), std::optional<uint64_t>(300));
  uint8_t buffer[256];
  // 300 bytes come as 256, then 44, then 0 for the end of the file, which is distinct from the -1
  // of an error.
  EXPECT_EQ(in.read(buffer, sizeof buffer), 256);
  EXPECT_EQ(in.read(buffer, sizeof buffer), 44);
  EXPECT_EQ(in.read(buffer, sizeof buffer), 0);

  // Linux lets a directory be opened for reading and fails at the read, so is_open() alone does
  // not show that a file is usable.
  input_file directory(dir.c_str());
  ASSERT_TRUE(directory.is_open());
  EXPECT_EQ(directory.regular_size(), std::nullopt);
  EXPECT_EQ(directory.read(buffer, sizeof buffer), -1);
}

}  // namespace
