// A full disk for the tests of failed writes: a small tmpfs mounted over a
// folder of the test's working directory. The test puts the files it wants
// there first, then fills the disk: from then on every new byte written on it
// fails with ENOSPC, while the files already there stay readable. The mount
// lives in the test program's own mount namespace, so it is never seen
// outside and never outlives the program. Mounting needs the right to (the
// tests run as root); without it Ready() is false and the test skips with
// Why(). Test thread only.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/net_namespace.h"

// Every program that includes this mounts: it lives in mounts of its own.
QUINDRAL_TEST_PROGRAM_USES_PRIVATE_MOUNTS();

class TestFullDisk {
 public:
  // Mounts an empty tmpfs of `bytes` over folder (created when missing).
  explicit TestFullDisk(const std::string& folder, size_t bytes = 1 << 20)
      : folder_(folder), mount_(folder, bytes) {}

  bool Ready() const { return mount_.mounted(); }
  const std::string& Why() const { return mount_.error(); }

  // Takes every free byte with a filler file; true once a write hit ENOSPC.
  bool Fill() {
    if (!Ready()) return false;
    const std::string filler = folder_ + "/.filler";
    const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::vector<char> chunk(64 * 1024, '\xEE');
    bool full = false;
    // Big pieces first, then single bytes for the rest of the last page.
    for (size_t piece : {chunk.size(), (size_t)1}) {
      while (true) {
        const ssize_t put = write(fd, chunk.data(), piece);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && errno == ENOSPC) full = true;
        if (put <= 0) break;
      }
    }
    close(fd);
    return full;
  }

 private:
  std::string folder_;
  TestTmpfsMount mount_;
};

// Skips the running test when the disk could not be mounted.
#define QUINDRAL_REQUIRE_FULL_DISK(disk)                                         \
  do {                                                                           \
    if (!(disk).Ready()) GTEST_SKIP() << "no small tmpfs for a full disk: " << (disk).Why(); \
  } while (0)
