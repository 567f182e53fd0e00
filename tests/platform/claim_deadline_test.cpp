// SPDX-License-Identifier: GPL-2.0-or-later
#include "claim_deadline.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "address_space_limit.h"

namespace {

// The address space this process has mapped now, in bytes.
rlim_t mapped_bytes() {
  std::ifstream statm("/proc/self/statm");
  unsigned long pages = 0;
  statm >> pages;
  return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// With no room for a thread's stack the claim still runs, without the bound,
// instead of the program aborting on the thread it could not start.
TEST(ClaimDeadline, NoRoomForAThreadRunsTheClaimDirectly) {
  SKIP_WHERE_ADDRESS_SPACE_CANNOT_BE_LIMITED();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A thread's stack is 8 MiB; leave room for far less.
    rlimit limit{mapped_bytes() + (1u << 20), RLIM_INFINITY};
    limit.rlim_max = limit.rlim_cur;
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    bool ran = false;
    bool ran_out = run_with_claim_deadline([&] { ran = true; }, std::chrono::milliseconds(50));
    _exit(ran && !ran_out ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended on signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
