// libFuzzer target for the reading of core library files: any bytes must be
// judged without crashing, reading only inside the image, and the file
// reader (the same bytes in a memory-backed file read piece by piece) must
// come to the same verdict with the same reason.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/core_runner.h"

namespace {

const char* const kRequired[] = {"retro_init", "retro_get_system_av_info", "retro_run", "retro_load_game"};
const size_t kCount = sizeof kRequired / sizeof kRequired[0];

void FuzzCheck(bool ok, const char* what, const std::string& detail) {
  if (!ok) {
    std::fprintf(stderr, "core ELF fuzz invariant broken: %s [%s]\n", what, detail.c_str());
    std::abort();
  }
}

// A file holding the bytes, so the file reader sees them as it sees a core.
bool FileVerdict(const uint8_t* data, size_t size, CoreElfVerdict* verdict, std::string* detail) {
  const int fd = memfd_create("core_elf_fuzz", MFD_CLOEXEC);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) {
      close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  *verdict = CoreElfCheckFile(path.c_str(), kRequired, kCount, detail);
  close(fd);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string detail;
  const CoreElfVerdict verdict = CoreElfCheckImage(data, size, kRequired, kCount, &detail);
  switch (verdict) {
    case kCoreElfLoadable:
      FuzzCheck(detail.empty(), "a loadable library with a reason", detail);
      break;
    case kCoreElfNotALibrary:
      FuzzCheck(!detail.empty(), "a refusal without a reason", detail);
      break;
    case kCoreElfMissingFunction: {
      bool listed = false;
      for (const char* name : kRequired) listed = listed || detail == name;
      FuzzCheck(listed, "a missing function that was not asked for", detail);
      break;
    }
    default:
      FuzzCheck(false, "an unknown verdict", detail);
  }
  CoreElfVerdict from_file = kCoreElfNotALibrary;
  std::string file_detail;
  if (FileVerdict(data, size, &from_file, &file_detail)) {
    FuzzCheck(from_file == verdict && file_detail == detail, "the file reader judged otherwise", file_detail);
  }
  return 0;
}
