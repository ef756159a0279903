// "--social-selftest" between two processes of the real program: once side
// by side in this program's private network (reaching each other through
// 127.0.0.1), and once each in a network namespace of its own, the two joined
// only by a veth pair, so that presence, messages and the invitation travel
// as LAN broadcasts and netplay connects to the address the invitation came
// from.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <map>
#include <sstream>
#include <tuple>
#include <string>
#include <vector>

#include "support/net_namespace.h"
#include "support/test_process.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

struct Side {
  std::string dir;
  pid_t pid = -1;
  int go_fd = -1;  // namespace runs: the child execs once this is written
  std::string no_namespace;  // why the child got no network namespace, if it did not
};

std::string PrepareDir(const std::string& name) {
  const std::string dir = TestWorkDir() + "/" + name;
  std::error_code ec;
  fs::create_directories(dir, ec);
  fs::copy_file(TestExePath(), dir + "/Quindral", fs::copy_options::overwrite_existing, ec);
  return dir;
}

// Starts the program with "--social-selftest role port report.txt" in dir;
// with own_namespace the child first moves into a new network namespace and
// waits for the parent's go before it execs.
Side Start(const std::string& name, const char* role, int port, bool own_namespace) {
  Side s;
  s.dir = PrepareDir(name);
  int ready[2] = {-1, -1}, go[2] = {-1, -1};
  if (own_namespace && (pipe2(ready, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0)) return s;
  TestProcessSpec spec;
  spec.argv = {"./Quindral", "--social-selftest", role, std::to_string(port), "report.txt"};
  spec.cwd = s.dir;
  spec.output_path = s.dir + "/run.out";
  if (own_namespace) {
    const int ready_fd = ready[1], go_fd = go[0];
    // The child tells the parent 0, or the errno of a namespace it could
    // not have (the kernel frees old namespaces lazily, and a machine may
    // cap how many there are).
    spec.before_exec = [ready_fd, go_fd] {
      char b = unshare(CLONE_NEWNET) == 0 ? 0 : static_cast<char>(errno);
      if (write(ready_fd, &b, 1) != 1 || b != 0) return false;
      return read(go_fd, &b, 1) == 1;
    };
  }
  const pid_t pid = TestStartProcess(spec);
  s.pid = pid;
  if (own_namespace) {
    close(ready[1]);
    close(go[0]);
    char b = 0;
    if (pid < 0 || read(ready[0], &b, 1) != 1) {
      s.pid = -1;
    } else if (b != 0) {
      s.no_namespace = std::strerror(static_cast<unsigned char>(b));
      TestReapChild(pid);
      s.pid = -1;
    }
    close(ready[0]);
    s.go_fd = go[1];
  }
  return s;
}

// Runs a command from an argument list and waits for it.
bool RunCommand(const std::vector<std::string>& args) {
  TestProcessSpec spec;
  spec.argv = args;
  return TestReapChild(TestStartProcess(spec)) == 0;
}

void ExpectPassed(const Side& s, int status, const char* role) {
  SCOPED_TRACE(role);
  const auto r = TestReadKeyValueReport(s.dir + "/report.txt");
  const std::string why = "report: " + TestReadFile(s.dir + "/report.txt") + "\noutput:\n" +
                          TestReadFile(s.dir + "/run.out");
  EXPECT_EQ(status, 0) << why;
  EXPECT_EQ(r.count("role") ? r.at("role") : "", role) << why;
  for (const char* key : {"message", "presence", "invite", "connected"})
    EXPECT_EQ(r.count(key) ? r.at(key) : "", "1") << key << "\n" << why;
  EXPECT_GE(std::stoi(r.count("copies") ? r.at("copies") : "0"), 1) << why;
  EXPECT_GE(std::stoi(r.count("broadcast_cards") ? r.at("broadcast_cards") : "0"), 1) << why;
  // The runs end about 7 s after the connection, well inside the 45 s limit.
  EXPECT_LT(std::stod(r.count("seconds") ? r.at("seconds") : "99"), 40.0) << why;
}

}  // namespace

TEST(SocialSelfTest, TwoProcessesSideBySideChatInviteAndConnect) {
  QUINDRAL_REQUIRE_PRIVATE_NETWORK();
  const Side a = Start("a", "a", 47310, false);
  const Side b = Start("b", "b", 47310, false);
  ASSERT_GT(a.pid, 0);
  ASSERT_GT(b.pid, 0);
  const int sa = TestReapChild(a.pid), sb = TestReapChild(b.pid);
  ExpectPassed(a, sa, "a");
  ExpectPassed(b, sb, "b");
}

TEST(SocialSelfTest, TwoNamespacesJoinedByAVethPairReachEachOtherByBroadcast) {
  QUINDRAL_REQUIRE_PRIVATE_NETWORK();
  // Role b's own port is PORT + 1, and broadcasts go to the sender's own
  // port: giving b PORT - 1 makes both bind the same port, as two machines
  // of a real LAN running the chat would.
  Side a = Start("a", "a", 47320, true);
  Side b = Start("b", "B", 47319, true);
  auto cleanup = [&] {
    for (Side* s : {&a, &b}) {
      TestKillProcess(s->pid);
      s->pid = -1;
    }
  };
  if (!a.no_namespace.empty() || !b.no_namespace.empty()) {
    cleanup();
    GTEST_SKIP() << "a copy got no network namespace of its own: " << a.no_namespace << b.no_namespace;
  }
  ASSERT_GT(a.pid, 0);
  ASSERT_GT(b.pid, 0);
  const std::string pa = std::to_string(a.pid), pb = std::to_string(b.pid);
  const bool wired = RunCommand({"ip", "link", "add", "qsoca", "type", "veth", "peer", "name", "qsocb"}) &&
                     RunCommand({"ip", "link", "set", "qsoca", "netns", pa}) && RunCommand({"ip", "link", "set", "qsocb", "netns", pb});
  bool configured = wired;
  for (const auto& [pid, dev, addr] :
       std::vector<std::tuple<std::string, std::string, std::string>>{{pa, "qsoca", "10.78.0.1/24"},
                                                                       {pb, "qsocb", "10.78.0.2/24"}}) {
    if (!configured) break;
    configured = RunCommand({"nsenter", "-t", pid, "-n", "ip", "addr", "add", addr, "brd", "+", "dev", dev}) &&
                 RunCommand({"nsenter", "-t", pid, "-n", "ip", "link", "set", dev, "up"}) &&
                 RunCommand({"nsenter", "-t", pid, "-n", "ip", "link", "set", "lo", "up"});
  }
  if (!configured) {
    cleanup();
    RunCommand({"ip", "link", "del", "qsoca"});
    GTEST_SKIP() << "cannot wire two namespaces with a veth pair here";
  }
  char go = 1;
  ASSERT_EQ(write(a.go_fd, &go, 1), 1);
  ASSERT_EQ(write(b.go_fd, &go, 1), 1);
  close(a.go_fd);
  close(b.go_fd);
  const int sa = TestReapChild(a.pid), sb = TestReapChild(b.pid);
  a.pid = b.pid = -1;
  ExpectPassed(a, sa, "a");
  ExpectPassed(b, sb, "B");
  const auto ra = TestReadKeyValueReport(a.dir + "/report.txt"), rb = TestReadKeyValueReport(b.dir + "/report.txt");
  EXPECT_EQ(ra.count("local_ip") ? ra.at("local_ip") : "", "10.78.0.1");
  EXPECT_EQ(rb.count("local_ip") ? rb.at("local_ip") : "", "10.78.0.2");
}
