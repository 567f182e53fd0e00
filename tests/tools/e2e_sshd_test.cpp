// SPDX-License-Identifier: GPL-2.0-or-later
// cartlink -P ssh:HOST through a real OpenSSH server: `sshd -D -f CONFIG` as
// the current user on a free port of 127.0.0.1, with generated host and user
// keys and authorized_keys lines that force `cartlink serve --stdio` with
// restrict, as a user sets them up. Skipped, and said, where openssh-server
// is not installed (e2e_remote_test.cpp runs the same jobs through a
// stand-in for ssh).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>

#include "tool_e2e.h"
#include "tool_session.h"

namespace {

namespace fs = std::filesystem;
using strings = std::vector<std::string>;

constexpr const char *SSHD = "/usr/sbin/sshd";

std::string read_text(const fs::path &path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &size) != 0) {
    close(fd);
    return -1;
  }
  close(fd);
  return ntohs(a.sin_port);
}

bool accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// The server, its keys and the client's configuration, for the whole suite.
struct ssh_server {
  std::unique_ptr<scratch_dir> dir;
  pid_t pid = -1;
  int port = -1;
  std::string problem;  // why it could not start
  std::string client;   // CARTLINK_SSH
  std::string target;   // ssh:127.0.0.1:PORT

  void start() {
    dir = std::make_unique<scratch_dir>();
    const fs::path d = fs::path(dir->path());
    auto keygen = [&](const std::string &name) {
      process_options p;
      p.argv = {"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", name, "-f",
                (d / name).string()};
      return run_process(p).status == 0;
    };
    if (!keygen("host_key") || !keygen("all_key") || !keygen("read_key") ||
        !keygen("stranger_key")) {
      problem = "ssh-keygen failed";
      return;
    }
    const std::string state = (d / "state").string();
    auto forced = [&](const char *classes, const char *key) {
      return std::string("command=\"env XDG_STATE_HOME=") + state + " " + CARTLINK_PROGRAM +
             " serve --stdio --allow " + classes + "\",restrict " +
             read_text(d / (std::string(key) + ".pub"));
    };
    std::ofstream(d / "authorized_keys")
        << forced("read,write,run,flash", "all_key") << forced("read", "read_key");
    port = free_port();
    std::ofstream(d / "sshd_config")
        << "Port " << port << "\nListenAddress 127.0.0.1\nHostKey " << (d / "host_key").string()
        << "\nAuthorizedKeysFile " << (d / "authorized_keys").string() << "\nPidFile "
        << (d / "sshd.pid").string()
        << "\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
           "KbdInteractiveAuthentication no\nPermitRootLogin forced-commands-only\n"
           "LogLevel ERROR\n";
    std::ofstream(d / "known_hosts")
        << "[127.0.0.1]:" << port << " " << read_text(d / "host_key.pub");
    // As root sshd wants its privilege separation folder.
    if (geteuid() == 0) mkdir("/run/sshd", 0755);

    pid = fork();
    if (pid == 0) {
      int err = open((d / "sshd.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(err, 2);
      execl(SSHD, SSHD, "-D", "-e", "-f", (d / "sshd_config").c_str(),
            static_cast<char *>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 500 && !accepts(port); ++i) {
      int status;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        problem = "sshd ended: " + read_text(d / "sshd.err");
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!accepts(port)) problem = "sshd does not listen: " + read_text(d / "sshd.err");
    // The key exchange without the post-quantum half that ssh offers first
    // (a few times the CPU of the rest of a session): what is tested is
    // cartlink over the session, not how it is keyed.
    client =
        "ssh -F /dev/null -o IdentitiesOnly=yes -o StrictHostKeyChecking=yes -o "
        "KexAlgorithms=curve25519-sha256 -o UserKnownHostsFile=" +
        (d / "known_hosts").string() + " -i ";
    target = "ssh:127.0.0.1:" + std::to_string(port);
  }

  void stop() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    pid = -1;
    dir.reset();
  }

  std::string key(const char *name) const { return client + dir->path(name); }
};

ssh_server server;

class Sshd : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (access(SSHD, X_OK) == 0) server.start();
  }
  static void TearDownTestSuite() { server.stop(); }

  void SetUp() override {
    if (access(SSHD, X_OK) != 0)
      GTEST_SKIP() << "openssh-server is not installed (" << SSHD
                   << "): the ssh: port is tested through the stand-in alone";
    ASSERT_TRUE(server.problem.empty()) << server.problem;
    cartridge = std::make_unique<served_cartridge>();
    ASSERT_TRUE(cartridge->ready());
    work = std::make_unique<scratch_dir>();
    std::ofstream(work->path("data.bin"), std::ios::binary) << std::string(3000, 'd');
  }

  process_result cartlink(const strings &args, const std::string &ssh_key = "") {
    process_options p;
    p.argv = {CARTLINK_PROGRAM};
    if (!ssh_key.empty()) {
      p.argv.insert(p.argv.end(), {"-P", server.target + "/" + cartridge->port()});
      p.env["CARTLINK_SSH"] = server.key(ssh_key.c_str());
    }
    p.argv.insert(p.argv.end(), args.begin(), args.end());
    p.env["CARTLINK_LPT1"] = cartridge->port();
    p.cwd = work->path();
    p.time_limit_seconds = 30;
    return run_process(p);
  }

  std::unique_ptr<served_cartridge> cartridge;
  std::unique_ptr<scratch_dir> work;
};

class SshdJob : public Sshd, public ::testing::WithParamInterface<strings> {};

// Over the real server every job shows what it shows locally; the files it
// writes are written here.
TEST_P(SshdJob, ShowsWhatItShowsLocally) {
  const strings &args = GetParam();
  const std::regex device("\"device\": \"ssh:127\\.0\\.0\\.1:[0-9]+/");
  process_result here = cartlink(args);
  std::string here_file = read_text(work->path(args.back()));
  process_result there = cartlink(args, "all_key");
  EXPECT_EQ(there.status, here.status) << there.err;
  EXPECT_EQ(std::regex_replace(there.out, device, "\"device\": \""), here.out);
  EXPECT_EQ(there.err, here.err);
  EXPECT_EQ(read_text(work->path(args.back())), here_file);
}

INSTANTIATE_TEST_SUITE_P(Jobs, SshdJob,
                         ::testing::Values(strings{"status"}, strings{"--json", "status"},
                                           strings{"put", "data.bin", "80010000"},
                                           strings{"get", "80010000", "800", "back.bin"},
                                           strings{"rom", "backup", "rom.bin"},
                                           strings{"rom", "info", "data.bin"}),
                         [](const auto &info) {
                           std::string name;
                           for (const std::string &w : info.param) name += w + " ";
                           return test_name(name);
                         });

// The key's own classes hold: a read-only key may not put or flash.
TEST_F(Sshd, AReadOnlyKeyIsRefusedWhatItDoesNotGive) {
  process_result r = cartlink({"put", "data.bin", "80010000"}, "read_key");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "cartlink: put needs --allow write, and this server allows read only\n");
  EXPECT_EQ(cartlink({"status"}, "read_key").status, 0);
}

// An unknown host key under BatchMode: doctor names it and the command that
// accepts it.
TEST_F(Sshd, DoctorNamesAnUnknownHostKey) {
  process_options p;
  p.argv = {CARTLINK_PROGRAM, "-P", server.target, "doctor"};
  p.env["CARTLINK_SSH"] =
      std::regex_replace(server.key("all_key"), std::regex("UserKnownHostsFile=[^ ]*"),
                         "UserKnownHostsFile=/dev/null");
  p.env["CARTLINK_LPT1"] = "";
  process_result r = run_process(p);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "fail  ssh: the host key of 127.0.0.1 is not known here (or has changed); accept "
            "it once with: ssh -o StrictHostKeyChecking=accept-new -p " +
                std::to_string(server.port) + " 127.0.0.1 true\n");
}

// A key the server does not know: doctor says the login was refused, in
// ssh's words, and how to give the key (text and JSON).
TEST_F(Sshd, DoctorNamesARefusedLogin) {
  const passwd *me = getpwuid(geteuid());
  ASSERT_NE(me, nullptr);
  const std::string port = std::to_string(server.port);
  const std::string refused = "authentication refused by 127.0.0.1: " + std::string(me->pw_name) +
                              "@127.0.0.1: Permission denied (publickey).";
  const std::string fix =
      "put your public key in ~/.ssh/authorized_keys there (ssh-copy-id -p " + port + " 127.0.0.1)";
  process_options p;
  p.argv = {CARTLINK_PROGRAM, "-P", server.target, "doctor"};
  p.env["CARTLINK_SSH"] = server.key("stranger_key");
  p.env["CARTLINK_LPT1"] = "";
  process_result r = run_process(p);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "fail  ssh: " + refused + "; " + fix + "\n");
  p.argv.insert(p.argv.begin() + 3, "--json");
  r = run_process(p);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "{\"command\": \"doctor\", \"port\": 1, \"ok\": false, \"result\": \"error\", "
            "\"device\": \"" +
                server.target +
                "\", \"port_kind\": \"ssh\", \"link\": "
                "\"before the job\", \"checks\": [{\"check\": \"ssh\", \"status\": \"fail\", "
                "\"text\": \"" +
                refused + "\", \"fix\": \"" + fix +
                "\"}], \"message\": "
                "\"cartlink: " +
                server.target + ": " + refused + "\"}\n");
}

// GDB's pipe through the real server shows GDB what the local pipe shows:
// a read, a write, the read of it, detach.
TEST_F(Sshd, GdbsPipeIsTheLocalOne) {
  auto gdb = [&](const std::string &ssh_key) {
    process_options p;
    p.argv = {"/bin/sh", "-c",
              "printf '%s' '$qSupported#37$m80010000,4#56$M80010000,4:01020304#fa"
              "$m80010000,4#56$D#44' | exec \"$0\" \"$@\"",
              CARTLINK_PROGRAM};
    if (!ssh_key.empty()) {
      p.argv.insert(p.argv.end(), {"-P", server.target + "/" + cartridge->port()});
      p.env["CARTLINK_SSH"] = server.key(ssh_key.c_str());
    }
    p.argv.insert(p.argv.end(), {"gdb", "--stdio"});
    p.env["CARTLINK_LPT1"] = cartridge->port();
    p.cwd = work->path();
    p.time_limit_seconds = 30;
    return run_process(p);
  };
  // Each starts from the same memory.
  std::ofstream(work->path("zero.bin"), std::ios::binary) << std::string(4, '\0');
  ASSERT_EQ(cartlink({"put", "zero.bin", "80010000"}).status, 0);
  process_result here = gdb("");
  ASSERT_EQ(cartlink({"put", "zero.bin", "80010000"}).status, 0);
  process_result there = gdb("all_key");
  EXPECT_EQ(there.status, 0) << there.err;
  EXPECT_EQ(there.out, here.out);
  EXPECT_EQ(there.err, here.err);
  EXPECT_NE(here.out.find("+$01020304#8a+$OK#9a"), std::string::npos) << here.out;
}

}  // namespace
