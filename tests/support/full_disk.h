// A full disk for the tests of failed writes: a small tmpfs mounted over a
// folder of the test's working directory. The test puts the files it wants
// there first, then fills the disk: from then on every new byte written on it
// fails with ENOSPC, while the files already there stay readable. Mounting
// needs the right to (the tests run as root); without it Ready() is false and
// the test skips with Why(). Test thread only.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

class TestFullDisk {
 public:
  // Mounts an empty tmpfs of `bytes` over folder (created when missing).
  explicit TestFullDisk(const std::string& folder, size_t bytes = 1 << 20) : folder_(folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      why_ = "mount tmpfs on " + folder_ + ": " + strerror(errno);
      return;
    }
    mounted_ = true;
  }
  // Lazily unmounts: what was written on the disk is gone afterwards.
  ~TestFullDisk() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  TestFullDisk(const TestFullDisk&) = delete;
  TestFullDisk& operator=(const TestFullDisk&) = delete;

  bool Ready() const { return mounted_; }
  const std::string& Why() const { return why_; }

  // Takes every free byte with a filler file; true once a write hit ENOSPC.
  bool Fill() {
    if (!mounted_) return false;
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
  std::string why_;
  bool mounted_ = false;
};

// Skips the running test when the disk could not be mounted.
#define QUINDRAL_REQUIRE_FULL_DISK(disk)                                         \
  do {                                                                           \
    if (!(disk).Ready()) GTEST_SKIP() << "no small tmpfs for a full disk: " << (disk).Why(); \
  } while (0)
