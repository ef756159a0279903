#include "support/net_namespace.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

extern char** environ;

namespace {

bool g_tried = false;
bool g_entered = false;
std::string g_error;

bool WriteSmallFile(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

bool InterfaceUp(const char* name) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  struct ifreq req {};
  std::strncpy(req.ifr_name, name, IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &req) == 0;
  if (ok) {
    req.ifr_flags |= IFF_UP;
    ok = ioctl(fd, SIOCSIFFLAGS, &req) == 0;
  }
  close(fd);
  return ok;
}

// Runs "ip" with an argument list and waits for it.
bool RunIp(std::vector<const char*> args) {
  args.insert(args.begin(), "ip");
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devnull >= 0) {
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    execvp("ip", const_cast<char* const*>(args.data()));
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Enter() {
  uid_t uid = geteuid();
  gid_t gid = getegid();
  // With the right to manage networks a plain network namespace will do;
  // otherwise a user namespace grants that right inside it.
  if (unshare(CLONE_NEWNET) != 0) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      g_error = std::string("unshare: ") + std::strerror(errno);
      return false;
    }
    WriteSmallFile("/proc/self/setgroups", "deny");
    if (!WriteSmallFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteSmallFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      g_error = "cannot map the user into the new namespace";
      return false;
    }
  }
  if (!InterfaceUp("lo")) {
    g_error = std::string("cannot bring the loopback up: ") + std::strerror(errno);
    return false;
  }
  // The private LAN is a bonus for tests that broadcast; without "ip" or veth
  // support, loopback alone still isolates the process.
  if (RunIp({"link", "add", "qlan0", "type", "veth", "peer", "name", "qlan1"})) {
    RunIp({"addr", "add", "10.77.0.1/24", "brd", "+", "dev", "qlan0"});
    RunIp({"addr", "add", "10.77.0.2/24", "brd", "+", "dev", "qlan1"});
    RunIp({"link", "set", "qlan0", "up"});
    RunIp({"link", "set", "qlan1", "up"});
  }
  return true;
}

}  // namespace

bool TestEnterPrivateNetwork(std::string* why) {
  if (!g_tried) {
    g_tried = true;
    g_entered = Enter();
  }
  if (!g_entered && why) *why = g_error;
  return g_entered;
}

bool TestInPrivateNetwork() { return g_entered; }

std::string TestPrivateNetworkError() { return g_tried ? g_error : "not requested"; }

// ---- A second namespace joined to this one -----------------------------------

bool TestLinkToProcessNetwork(int pid, const char* local_if, const char* local_cidr, const char* peer_if,
                              std::string* why) {
  const std::string ns = std::to_string(pid);
  if (!RunIp({"link", "add", local_if, "type", "veth", "peer", "name", peer_if, "netns", ns.c_str()})) {
    if (why) *why = std::string("cannot create the veth pair ") + local_if + "/" + peer_if;
    return false;
  }
  if (!RunIp({"addr", "add", local_cidr, "dev", local_if}) || !RunIp({"link", "set", local_if, "up"})) {
    RunIp({"link", "del", local_if});
    if (why) *why = std::string("cannot configure ") + local_if;
    return false;
  }
  return true;
}

bool TestConfigureArrivingInterface(const char* name, const char* cidr, int timeout_ms) {
  for (int waited = 0; if_nametoindex(name) == 0; waited += 10) {
    if (waited >= timeout_ms) return false;
    usleep(10000);
  }
  return RunIp({"addr", "add", cidr, "dev", name}) && RunIp({"link", "set", name, "up"});
}

bool TestSetLinkUp(const char* name, bool up) { return RunIp({"link", "set", name, up ? "up" : "down"}); }

pid_t TestStartPeerProcess(const std::string& gtest_filter, const std::string& env_name,
                           const std::string& env_value, const std::string& out_path) {
  std::vector<std::string> env_text;
  const std::string prefix = env_name + "=";
  for (char** e = environ; *e; ++e)
    if (strncmp(*e, prefix.c_str(), prefix.size()) != 0) env_text.push_back(*e);
  env_text.push_back(prefix + env_value);
  std::vector<char*> envp;
  for (std::string& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=" + gtest_filter;
  char* argv[] = {const_cast<char*>("peer"), filter.data(), nullptr};
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(123);  // the parent is already gone
    FILE* out = freopen(out_path.c_str(), "w", stdout);
    if (!out || dup2(fileno(stdout), 2) < 0) _exit(121);
    execve("/proc/self/exe", argv, envp.data());
    _exit(122);
  }
  return pid;
}
