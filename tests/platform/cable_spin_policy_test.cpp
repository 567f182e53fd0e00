// SPDX-License-Identifier: GPL-2.0-or-later
// How long an end of a cable with batches polls before it blocks: long while
// the other end's process runs on another CPU, not at all on the same one.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "cable_protocol.h"
#include "socket_helpers.h"

namespace {

std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  return cpus;
}

// The CPU read from /proc is the one this process runs on, whatever its
// name holds (parentheses and spaces included).
TEST(CableSpinPolicy, TheLastCpuOfAProcessComesFromItsStatLine) {
  char saved[17] = {};
  prctl(PR_GET_NAME, saved);
  prctl(PR_SET_NAME, "a) b (c ) d");
  bool same = false;
  for (int i = 0; i < 5 && !same; ++i) same = cable_last_cpu_of(getpid()) == sched_getcpu();
  prctl(PR_SET_NAME, saved);
  EXPECT_TRUE(same);
  EXPECT_EQ(cable_last_cpu_of(0), -1);
}

// The other end of a connection is a child process pinned to one CPU: the
// end polls long while it runs on another CPU, and not at all once it runs
// on the child's.
TEST(CableSpinPolicy, PollsLongOnlyWhileTheOtherEndIsOnAnotherCpu) {
  const std::vector<int> cpus = allowed_cpus();
  if (cpus.size() < 2 || cable_spin_polls() == 0) GTEST_SKIP() << "needs two CPUs";
  socket_dir dir;
  const std::string path = dir.path("s");
  unique_fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  const int theirs = cpus[0];
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(theirs, &set);
    sched_setaffinity(0, sizeof set, &set);
    const int fd = connect_to(path);
    char byte;
    [[maybe_unused]] ssize_t n = ::read(fd, &byte, 1);  // until the test ends
    _exit(0);
  }
  unique_fd connection(::accept(listener.get(), nullptr, nullptr));
  ASSERT_GE(connection.get(), 0);
  // The child has run on its CPU once it has connected.
  auto polls_on = [&](int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
    cable_spin_policy policy;
    return policy.polls(connection.get());
  };
  const unsigned apart = polls_on(cpus[1]);
  const unsigned together = polls_on(theirs);
  cpu_set_t all;
  CPU_ZERO(&all);
  for (int cpu : cpus) CPU_SET(cpu, &all);
  sched_setaffinity(0, sizeof all, &all);
  connection.reset();
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_GT(apart, cable_spin_polls());
  EXPECT_EQ(together, 0u);
}

}  // namespace
