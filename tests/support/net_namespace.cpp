/*
 * Moves the test process into network and mount namespaces of its own with unshare, and runs the
 * "ip" tool to build interfaces there. Each kind of entry is tried once; its outcome stays in
 * file-level flags and an error text, which the query functions and the tmpfs mount read. No lock
 * guards that state, so entry belongs before other threads start. In a two-process test, one side
 * starts a copy of itself and links to it by pid, while the copy waits for its interface and
 * configures it.
 */
#include "support/net_namespace.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "support/test_process.h"

namespace {

bool g_tried = false;
bool g_entered = false;
std::string g_error;

// Without O_CREAT only an existing file is written. The text goes in one write because the kernel
// takes an id map whole; a short write counts as failure.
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
bool RunIp(const std::vector<const char*>& args) {
  TestProcessSpec spec;
  spec.argv = {"ip"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  int status = 0;
  // No time limit. A failed start gives pid -1, which the wait rejects, so it also ends as false.
  return TestWaitProcess(TestStartProcess(spec), -1, &status) && TestExitCode(status) == 0;
}

bool Enter() {
  // Read before unshare: inside a new user namespace the ids are unmapped and would read as the
  // overflow id.
  uid_t uid = geteuid();
  gid_t gid = getegid();
  // With the right to manage networks a plain network namespace will do;
  // otherwise a user namespace grants that right inside it.
  if (unshare(CLONE_NEWNET) != 0) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      g_error = std::string("unshare: ") + std::strerror(errno);
      return false;
    }
    // Must precede gid_map: an unprivileged process may map its group only once setgroups is
    // denied.
    WriteSmallFile("/proc/self/setgroups", "deny");
    // With uid 1000 the line is "0 1000 1": id 0 inside stands for 1000 outside, for a range of
    // one id.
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
    // "brd +" derives the broadcast address from the prefix, here 10.77.0.255. A failure in these
    // four steps doesn't fail the entry.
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
  // "ip" reads a numeric netns as a pid and uses the namespace that process is in now, so it must
  // have entered its own already.
  const std::string ns = std::to_string(pid);
  if (!RunIp({"link", "add", local_if, "type", "veth", "peer", "name", peer_if, "netns", ns.c_str()})) {
    if (why) *why = std::string("cannot create the veth pair ") + local_if + "/" + peer_if;
    return false;
  }
  if (!RunIp({"addr", "add", local_cidr, "dev", local_if}) || !RunIp({"link", "set", local_if, "up"})) {
    // Deleting one end of a veth pair removes the other too, so the peer keeps no leftover.
    RunIp({"link", "del", local_if});
    if (why) *why = std::string("cannot configure ") + local_if;
    return false;
  }
  return true;
}

bool TestConfigureArrivingInterface(const char* name, const char* cidr, int timeout_ms) {
  // Polls every 10 ms, so a timeout of 25 gives up at 30, and 0 looks just once.
  for (int waited = 0; if_nametoindex(name) == 0; waited += 10) {
    if (waited >= timeout_ms) return false;
    usleep(10000);
  }
  return RunIp({"addr", "add", cidr, "dev", name}) && RunIp({"link", "set", name, "up"});
}

// ---- A mount namespace of its own -----------------------------------------------

namespace {
bool g_mounts_tried = false;
bool g_mounts_entered = false;
std::string g_mounts_error;
}  // namespace

// A new mount namespace still shares propagation with the old one, so entry counts only after
// everything from "/" down is made private.
bool TestEnterPrivateMounts(std::string* why) {
  if (!g_mounts_tried) {
    g_mounts_tried = true;
    // Only with the right to mount here: a user namespace would map every
    // file of the other tests to another owner.
    if (unshare(CLONE_NEWNS) != 0) {
      g_mounts_error = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      g_mounts_error = std::string("cannot make the mounts private: ") + std::strerror(errno);
    } else {
      g_mounts_entered = true;
    }
  }
  if (!g_mounts_entered && why) *why = g_mounts_error;
  return g_mounts_entered;
}

bool TestInPrivateMounts() { return g_mounts_entered; }

std::string TestPrivateMountsError() { return g_mounts_tried ? g_mounts_error : "not requested"; }

TestTmpfsMount::TestTmpfsMount(const std::string& folder, unsigned long long bytes) : folder_(folder) {
  if (!g_mounts_entered) {
    error_ = "no private mount namespace: " + TestPrivateMountsError();
    return;
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (mount("quindral-test", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    error_ = std::string("mount tmpfs: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

TestTmpfsMount::~TestTmpfsMount() {
  // Detaching works even while files on it are still open.
  if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
}

bool TestSetLinkUp(const char* name, bool up) { return RunIp({"link", "set", name, up ? "up" : "down"}); }

pid_t TestStartPeerProcess(const std::string& gtest_filter, const std::string& env_name,
                           const std::string& env_value, const std::string& out_path) {
  TestProcessSpec spec;
  spec.argv = {"peer", "--gtest_filter=" + gtest_filter};
  spec.exec_path = "/proc/self/exe";
  spec.env = {{env_name, env_value}};
  spec.output_path = out_path;
  return TestStartProcess(spec);
}
