// SPDX-License-Identifier: GPL-2.0-or-later
// The temporary file that takes its target's place: named as its user asks,
// within the name limit however long the target's name, gone on every path
// but the rename, and the target untouched until then.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <regex>
#include <set>
#include <string>

#include "atomic_file.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// Bare file names as a set, so a comparison does not hang on the order the directory is read in,
// and a leftover temporary file shows up as an extra element.
std::set<std::string> names(const scratch_dir &dir) {
  std::set<std::string> found;
  for (const auto &entry : fs::directory_iterator(dir.path()))
    found.insert(entry.path().filename());
  return found;
}

// Read in binary so the bytes compare exactly; a file that cannot be opened reads as an empty
// string.
std::string contents(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct naming_case {
  const char *name;
  temp_name_pattern pattern;
  const char *shape;  // the temporary name for target "t", as a regex
};

const naming_case naming_cases[] = {
    {"dump", {".", ".cartlink-partial-", ""}, R"(\.t\.cartlink-partial-[A-Za-z0-9]{6})"},
    {"state", {"", ".", ".partial"}, R"(t\.[A-Za-z0-9]{6}\.partial)"},
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of the struct's raw bytes.
void PrintTo(const naming_case &c, std::ostream *os) { *os << c.name; }

class Naming : public ::testing::TestWithParam<naming_case> {};

TEST_P(Naming, TheTemporaryNameFollowsThePatternAndStaysWithinTheLimit) {
  const naming_case &c = GetParam();
  scratch_dir dir;
  // With the "dump" pattern, 200 characters still fit whole (1 + 200 + 18 + 6 = 225), but 255
  // would make 280, so the target's name has to be cut to stay within 255.
  for (size_t length : {size_t{1}, size_t{200}, size_t{255}}) {
    const std::string name = length == 1 ? "t" : std::string(length, 'n');
    std::ofstream(dir / name) << "old";
    atomic_file file;
    ASSERT_TRUE(file.create(dir / name, c.pattern)) << length << ": " << std::strerror(errno);
    const std::string temp = fs::path(file.temp_path()).filename();
    // The temporary file sits in the target's own directory: a rename cannot cross file systems.
    EXPECT_EQ(file.temp_path(), dir / temp);
    EXPECT_LE(temp.size(), 255u);
    // rfind from position 0 is a prefix test. Only the first 20 characters of a long name must
    // survive the cut; for "t", substr gives the whole name.
    EXPECT_EQ(temp.rfind(c.pattern.lead + name.substr(0, 20), 0), 0u) << temp;
    if (length == 1) {
      EXPECT_TRUE(std::regex_match(temp, std::regex(c.shape))) << temp;
    }
    ASSERT_TRUE(file.write("new", 3));
    EXPECT_EQ(contents(dir / name), "old");  // nothing changes before the rename
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(contents(dir / name), "new");
    EXPECT_EQ(names(dir), std::set<std::string>{name});
    // Each length starts from an empty directory; a target left behind would break the next
    // round's check of the names.
    fs::remove(dir / name);
  }
}

INSTANTIATE_TEST_SUITE_P(Patterns, Naming, ::testing::ValuesIn(naming_cases),
                         [](const auto &info) { return std::string(info.param.name); });

const temp_name_pattern PATTERN{"", ".", ".partial"};

TEST(AtomicFile, AFileNotCommittedIsRemovedAndTheTargetKept) {
  scratch_dir dir;
  std::ofstream(dir / "t") << "old";
  {
    // The inner block ends this object's life without a commit, so its destructor has run before
    // the directory is checked.
    atomic_file file;
    ASSERT_TRUE(file.create(dir / "t", PATTERN));
    ASSERT_TRUE(file.write("new", 3));
    EXPECT_EQ(names(dir).size(), 2u);
  }
  EXPECT_EQ(names(dir), std::set<std::string>{"t"});
  EXPECT_EQ(contents(dir / "t"), "old");
}

TEST(AtomicFile, AFailedRenameRemovesTheTemporaryFile) {
  scratch_dir dir;
  fs::create_directories(dir / "t/inside");  // a non-empty directory cannot be renamed over
  atomic_file file;
  ASSERT_TRUE(file.create(dir / "t", PATTERN));
  ASSERT_TRUE(file.write("new", 3));
  EXPECT_FALSE(file.commit());
  // Looked at before any other file call can overwrite errno. The error is the rename's, so the
  // cleanup must not replace it.
  EXPECT_TRUE(errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST) << std::strerror(errno);
  // The object is still alive here, so commit itself removed the temporary file, not the
  // destructor.
  EXPECT_EQ(names(dir), std::set<std::string>{"t"});
  EXPECT_TRUE(fs::is_directory(dir / "t/inside"));
}

TEST(AtomicFile, NoTemporaryFileWhereTheDirectoryIsMissingOrTheNameEmpty) {
  scratch_dir dir;
  atomic_file file;
  EXPECT_FALSE(file.create(dir / "missing/t", PATTERN));
  EXPECT_EQ(errno, ENOENT);
  // The trailing slash leaves an empty base name. The same object is used again after its first
  // refusal.
  EXPECT_FALSE(file.create(dir.path() + "/", PATTERN));
  EXPECT_FALSE(file.is_open());
  EXPECT_TRUE(names(dir).empty());
}

TEST(AtomicFile, DirectoryAndBaseOfAPath) {
  const struct {
    const char *path, *directory, *base;
  } cases[] = {
      {"name", ".", "name"}, {"/name", "/", "name"}, {"a/b/name", "a/b", "name"}, {"a/", "a", ""}};
  for (const auto &c : cases) {
    EXPECT_EQ(directory_of(c.path), c.directory) << c.path;
    EXPECT_EQ(base_of(c.path), c.base) << c.path;
  }
}

}  // namespace
