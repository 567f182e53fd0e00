// SPDX-License-Identifier: GPL-2.0-or-later
// The output file of dumpram and dumprom, and the input file of the others.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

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

// Declared early because the fixture's put calls it.
void put_file(const std::string &p, const std::string &content, mode_t mode);

// Gives each test an empty directory and a known umask. The tests compare the full list of names
// in it, so a temporary file left behind makes them fail.
class FileHelpers : public ::testing::Test {
protected:
  void SetUp() override {
    scratch = std::make_unique<scratch_dir>();
    dir = scratch->path();
    // The umask belongs to the whole process, so the old one is kept for TearDown. With 022 a new
    // file gets mode 0644 wherever the tests are run.
    old_umask = umask(022);
  }
  void TearDown() override {
    umask(old_umask);
    scratch.reset();
  }

  std::string path(const std::string &name) const { return (dir / name).string(); }

  static void put(const std::string &p, const std::string &content, mode_t mode = 0644) {
    put_file(p, content, mode);
  }
  static std::string get(const std::string &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Keeps the permission bits with setuid, setgid and sticky, without the file type. A file that
  // cannot be examined gives 0.
  static mode_t mode_of(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  // Hidden names are listed too, which matters because the temporary files start with a dot.
  std::set<std::string> names() const {
    std::set<std::string> s;
    for (const auto &e : fs::directory_iterator(dir)) s.insert(e.path().filename().string());
    return s;
  }

  std::unique_ptr<scratch_dir> scratch;
  fs::path dir;
  mode_t old_umask = 0;
};

void put_file(const std::string &p, const std::string &content, mode_t mode) {
  std::ofstream(p, std::ios::binary) << content;
  // Set after writing, so the umask does not cut the mode down and even a read-only file can be
  // filled first.
  chmod(p.c_str(), mode);
}

// A user other than root, and not the owner of the files below.
constexpr uid_t NOBODY = 65534;
// Only the number matters; no such account needs to exist.
constexpr uid_t SOMEONE_ELSE = 4242;

// Runs step in a child process as NOBODY; true when it returned true.
bool as_nobody(const std::function<bool()> &step) {
  pid_t pid = fork();
  if (pid == 0) {
    // The group goes first, because after giving up root's user id the process may no longer
    // change it. _exit ends the child without running the test program's exit handlers.
    if (setresgid(NOBODY, NOBODY, NOBODY) != 0 || setresuid(NOBODY, NOBODY, NOBODY) != 0) _exit(2);
    _exit(step() ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Writes data to p through output_file and commits it, or drops it.
bool dump(const std::string &p, const std::string &data, bool complete = true) {
  output_file out;
  if (!out.open(p.c_str()) || !out.write(data.data(), data.size())) return false;
  if (!complete) {
    out.discard();
    return true;
  }
  return out.commit();
}

// Where a rename could not keep the file as "wb" would, the data is written
// over the file in place once complete: the file keeps its inode, owner and
// links, a dropped run leaves it as it was, and no other file appears.
struct in_place_case {
  const char *name;
  bool needs_other_user;
  // Prepares dir/name.bin (and anything around it); returns the path.
  std::function<std::string(const fs::path &dir)> prepare;
};

// The old content is 24 bytes and the new only 3, so a file overwritten without being cut to
// length would show the old tail.
const in_place_case in_place_cases[] = {
    {"ReadOnlyDirectoryWithAWritableFile", true,
     [](const fs::path &dir) {
       fs::create_directory(dir / "ro");
       std::string p = (dir / "ro" / "name.bin").string();
       put_file(p, "an older and longer dump", 0666);
       // Nobody can add or rename a name in a 0555 directory without being root, yet the file
       // itself, at 0666, can be written.
       chmod((dir / "ro").c_str(), 0555);
       return p;
     }},
    {"AnotherUsersFileInAStickyDirectory", true,
     [](const fs::path &dir) {
       fs::create_directory(dir / "tmp");
       // Set by chmod because the umask would take the write bits from a new directory. With the
       // sticky bit, only root or the owner of the file or directory may replace the file, and
       // NOBODY is none of these.
       chmod((dir / "tmp").c_str(), 01777);
       std::string p = (dir / "tmp" / "name.bin").string();
       put_file(p, "an older and longer dump", 0666);
       // An empty path tells the test that the case could not be prepared.
       if (chown(p.c_str(), SOMEONE_ELSE, SOMEONE_ELSE) != 0) return std::string();
       return p;
     }},
    {"AFileWithASecondHardLink", false,
     [](const fs::path &dir) {
       std::string p = (dir / "name.bin").string();
       put_file(p, "an older and longer dump", 0640);
       // A rename would give name.bin a new inode and leave other-name.bin with the old data.
       fs::create_hard_link(p, dir / "other-name.bin");
       return p;
     }},
};

// Found by GoogleTest when it prints a parameter; otherwise it would show the bytes of the struct.
void PrintTo(const in_place_case &c, std::ostream *os) { *os << c.name; }

class InPlace : public FileHelpers, public ::testing::WithParamInterface<in_place_case> {};

TEST_P(InPlace, TheFileIsWrittenOverOnlyWhenComplete) {
  const in_place_case &c = GetParam();
  if (c.needs_other_user && geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // NOBODY has to pass through this directory to reach the file.
  chmod(dir.c_str(), 0755);
  std::string p = c.prepare(dir);
  ASSERT_FALSE(p.empty());
  struct stat before;
  ASSERT_EQ(stat(p.c_str(), &before), 0);
  auto run = [&](const std::string &data, bool complete) {
    return c.needs_other_user ? as_nobody([&] { return dump(p, data, complete); })
                              : dump(p, data, complete);
  };
  // Looks into subdirectories as well, since two of the cases keep the file in one and a leftover
  // could appear beside it.
  auto names_around = [&] {
    std::set<std::string> s;
    for (const auto &e : fs::recursive_directory_iterator(dir)) s.insert(e.path().string());
    return s;
  };
  const auto names_before = names_around();

  // The dropped run comes first, while the old content is still there to compare with.
  ASSERT_TRUE(run("partial", false));
  EXPECT_EQ(get(p), "an older and longer dump");

  ASSERT_TRUE(run("new", true));
  EXPECT_EQ(get(p), "new");
  struct stat after;
  ASSERT_EQ(stat(p.c_str(), &after), 0);
  // The same inode shows that the file was written in place, not replaced. In the hard link case
  // the link count must also still be 2.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_nlink, before.st_nlink);
  EXPECT_EQ(names_around(), names_before);
}

// The case's name becomes part of the test's name, so it must be unique and without spaces.
INSTANTIATE_TEST_SUITE_P(Cases, InPlace, ::testing::ValuesIn(in_place_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(FileHelpers, NamesUpToTheLimitAreWrittenWithAShortenedTemporaryName) {
  // 255 bytes is the usual limit for a file name on Linux, so a long name has no room for the
  // extra parts of a temporary one.
  for (size_t length : {size_t{1}, size_t{247}, size_t{248}, size_t{254}, size_t{255}}) {
    for (bool existing : {false, true}) {
      std::string name(length, 'n');
      std::string p = path(name);
      if (existing) put(p, "old");
      output_file out;
      ASSERT_TRUE(out.open(p.c_str())) << length;
      ASSERT_TRUE(out.write("abc", 3));
      std::set<std::string> seen = names();
      // Without the target, which is there only in the existing case, just the temporary file may
      // remain.
      seen.erase(name);
      ASSERT_EQ(seen.size(), 1u) << length;
      const std::string temp = *seen.begin();
      EXPECT_LE(temp.size(), 255u);
      // At most 230 bytes of the name are kept after the dot. A length of 1 compares ".n", a
      // length of 255 the dot and 230 letters. With the 18 bytes of the marker that makes 249,
      // leaving 6 for the rest.
      EXPECT_EQ(temp.substr(0, std::min<size_t>(length, 230) + 1), "." + name.substr(0, 230));
      EXPECT_NE(temp.find(".cartlink-partial-"), std::string::npos) << temp;
      ASSERT_TRUE(out.commit()) << length;
      EXPECT_EQ(get(p), "abc");
      EXPECT_EQ(names(), std::set<std::string>{name});
      fs::remove(p);
    }
  }
}

// As "wb" does: through a dangling link the file is made where the link
// points; a loop of links cannot be opened.
TEST_F(FileHelpers, ADanglingLinkIsWrittenThroughAndALoopIsRefused) {
  fs::create_directory(dir / "real");
  // The relative target counts from the link's directory, not from the working directory of the
  // test.
  fs::create_symlink("real/rom.bin", dir / "link.bin");
  ASSERT_TRUE(dump(path("link.bin"), "rom"));
  EXPECT_TRUE(fs::is_symlink(dir / "link.bin"));
  EXPECT_EQ(get(path("real/rom.bin")), "rom");

  fs::create_symlink("b", dir / "a");
  fs::create_symlink("a", dir / "b");
  EXPECT_FALSE(dump(path("a"), "x"));
  // The refused open must leave no temporary file beside the links.
  EXPECT_EQ(names(), (std::set<std::string>{"a", "b", "link.bin", "real"}));
}

TEST_F(FileHelpers, NewFileAppearsOnlyWhenCommittedWithTheUmaskMode) {
  for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
    umask(mask);
    std::string p = path("new.bin");
    // A file from the round before would pass on its mode, and the new umask would not show.
    fs::remove(p);
    output_file out;
    ASSERT_TRUE(out.open(p.c_str()));
    ASSERT_TRUE(out.write("abc", 3));
    EXPECT_FALSE(fs::exists(p)) << "visible before it is complete";
    ASSERT_TRUE(out.commit());
    EXPECT_EQ(get(p), "abc");
    // For example, 0666 with umask 077 gives 0600, and with 022 gives 0644.
    EXPECT_EQ(mode_of(p), 0666 & ~mask) << "umask " << mask;
    EXPECT_EQ(names(), std::set<std::string>{"new.bin"});
  }
}

TEST_F(FileHelpers, DiscardLeavesAnExistingFileAsItWas) {
  std::string p = path("keep.bin");
  // 0640 differs from the 0644 that a newly made file would get, so a replaced file would show by
  // its mode.
  put(p, "old contents", 0640);
  {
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
  // The mode 0600 must survive although the umask would give a new file 0644.
  put(p, "a much longer old content", 0600);
  output_file out;
  ASSERT_TRUE(out.open(p.c_str()));
  ASSERT_TRUE(out.write("xy", 2));
  ASSERT_TRUE(out.commit());
  EXPECT_EQ(get(p), "xy");
  EXPECT_EQ(mode_of(p), 0600u);
  EXPECT_EQ(names(), std::set<std::string>{"image.bin"});
}

TEST_F(FileHelpers, ASymbolicLinkKeepsPointingAtTheNewFile) {
  fs::create_directory(dir / "real");
  std::string target = path("real/rom.bin");
  put(target, "old");
  // The target is an absolute path here, and the file it names already exists.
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
  // In order: a directory that does not exist, a directory as the file, and a trailing slash after
  // a missing and after an existing name. Each must fail at open, before any data is produced.
  for (const std::string &p :
       {path("missing/x.bin"), path("sub"), path("nothere/"), path("sub/")}) {
    output_file out;
    EXPECT_FALSE(out.open(p.c_str())) << p;
  }
  EXPECT_EQ(names(), std::set<std::string>{"sub"});
  EXPECT_TRUE(fs::is_empty(dir / "sub"));
}

TEST_F(FileHelpers, AReadOnlyFileIsRefusedAndKept) {
  std::string p = path("ro.bin");
  put(p, "locked", 0444);
  chmod(dir.c_str(), 0755);
  // Someone who owns the directory could still replace the file by a rename, so the refusal has to
  // come from the file's own mode.
  auto refused = [&] {
    output_file out;
    return !out.open(p.c_str());
  };
  EXPECT_TRUE(geteuid() == 0 ? as_nobody(refused) : refused());  // root may write any file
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
  // The result is not checked because buffered data may be accepted here and fail only when
  // flushed. The commit has to report it.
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
    // Bytes sent to a pipe cannot be taken back, so the reader below still gets both of them.
    // Discard must only leave the pipe itself in place.
    out.discard();
  }
  char buffer[8] = {};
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
  // The 300 bytes arrive as 256 and then 44, and 0 marks the end of the file.
  EXPECT_EQ(in.read(buffer, sizeof buffer), 256);
  EXPECT_EQ(in.read(buffer, sizeof buffer), 44);
  EXPECT_EQ(in.read(buffer, sizeof buffer), 0);

  input_file directory(dir.c_str());
  // A directory can be opened for reading, so the error comes only with the first read, as -1 and
  // not as an empty file.
  ASSERT_TRUE(directory.is_open());
  EXPECT_EQ(directory.regular_size(), std::nullopt);
  EXPECT_EQ(directory.read(buffer, sizeof buffer), -1);
}

}  // namespace
