// Tests whose program listens on every interface or broadcasts on the LAN run
// in a network namespace of their own: nothing they send leaves this machine,
// and nothing on the machine's real networks sees them.
//
// A test program opts in with QUINDRAL_TEST_PROGRAM_USES_PRIVATE_NETWORK() at
// file scope in any of its files: the whole process (and every child it
// starts) then lives in a fresh namespace whose loopback is up and which has
// a small private LAN (two linked interfaces, 10.77.0.1/24 and 10.77.0.2/24,
// with broadcast). Entering must happen before any thread starts, which is
// why it runs during static initialisation.
#pragma once

#include <sys/types.h>

#include <string>

#include <gtest/gtest.h>

// Enters the namespace once per process; later calls report the first result.
// On failure *why (when given) says what the kernel refused.
bool TestEnterPrivateNetwork(std::string* why);
// True once the process lives in its private namespace.
bool TestInPrivateNetwork();
// Why entering failed (empty when it did not fail or was not tried).
std::string TestPrivateNetworkError();

// The private LAN's two addresses and their broadcast address.
inline constexpr const char* kTestLanAddressA = "10.77.0.1";
inline constexpr const char* kTestLanAddressB = "10.77.0.2";
inline constexpr const char* kTestLanBroadcast = "10.77.0.255";

#define QUINDRAL_TEST_PROGRAM_USES_PRIVATE_NETWORK()                                  \
  [[maybe_unused]] static const bool quindral_private_network_entered_ = \
      TestEnterPrivateNetwork(nullptr)

// Skips the running test when the process could not get its own network (a
// kernel without user namespaces): such a test must never touch the real one.
#define QUINDRAL_REQUIRE_PRIVATE_NETWORK()                                              \
  do {                                                                                  \
    if (!TestInPrivateNetwork())                                                        \
      GTEST_SKIP() << "no private network namespace: " << TestPrivateNetworkError();    \
  } while (0)

// ---- A second namespace joined to this one -----------------------------------
// For tests where two processes must each own the same port on their own
// address: a child process (in a namespace of its own, see above) is joined
// to this process's namespace by a veth pair.
//
// In this process: creates the pair, puts peer_if into the namespace of
// process pid and gives local_if the address local_cidr ("10.78.0.1/24").
// False (with *why) when the kernel or "ip" refuses.
bool TestLinkToProcessNetwork(int pid, const char* local_if, const char* local_cidr, const char* peer_if,
                              std::string* why);
// In the child: waits up to timeout_ms for the interface to arrive, then
// gives it the address and brings it up.
bool TestConfigureArrivingInterface(const char* name, const char* cidr, int timeout_ms);

// ---- A mount namespace of its own --------------------------------------------
// A test program that mounts file systems (a small tmpfs standing for a full
// disk) opts in with QUINDRAL_TEST_PROGRAM_USES_PRIVATE_MOUNTS() at file
// scope: the process then lives in a mount namespace of its own, with every
// mount private, so nothing it mounts is seen outside or outlives it.
bool TestEnterPrivateMounts(std::string* why);
bool TestInPrivateMounts();
std::string TestPrivateMountsError();

#define QUINDRAL_TEST_PROGRAM_USES_PRIVATE_MOUNTS()                                  \
  [[maybe_unused]] static const bool quindral_private_mounts_entered_ = TestEnterPrivateMounts(nullptr)

// While alive, a tmpfs of the given size is mounted on folder (created when
// missing); unmounted afterwards. Only inside the private mount namespace.
class TestTmpfsMount {
 public:
  TestTmpfsMount(const std::string& folder, unsigned long long bytes);
  ~TestTmpfsMount();
  TestTmpfsMount(const TestTmpfsMount&) = delete;
  TestTmpfsMount& operator=(const TestTmpfsMount&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::string folder_, error_;
  bool mounted_ = false;
};

// Brings an interface of this process's namespace up or down, as
// "ip link set <name> up|down" does: down, it is a pulled cable (no FIN, no
// RST reaches the other side).
bool TestSetLinkUp(const char* name, bool up);

// Starts this same test program again as the other process of a two-process
// test: it runs only the tests that gtest_filter names, with env_name set to
// env_value, its output going to out_path, in a network namespace of its own
// (entered at its start, see above). It is a test helper (support/test_process.h):
// killed with this process. Returns its pid, or -1. Reap it with
// TestReapChild (test_support.h).
pid_t TestStartPeerProcess(const std::string& gtest_filter, const std::string& env_name,
                           const std::string& env_value, const std::string& out_path);
