// libFuzzer target for the CHD reader: any bytes saved as a ".chd" file and
// hashed through the installed reader must open, read and close cleanly or
// fail with an error; the hashes used open the first data track, the largest
// track, track 3 and the last track, and read sectors across hunks.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <rc_hash.h>

#include "content/chd_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string path;
  if (path.empty()) {
    char tmpl[] = "/tmp/quindral-chd-fuzz-XXXXXX.chd";
    const int fd = mkstemps(tmpl, 4);
    if (fd < 0) abort();
    close(fd);
    path = tmpl;
    atexit([] { unlink(path.c_str()); });
    // The reader's log lines go to the working folder; keep them out of it.
    if (chdir("/tmp") != 0) abort();
    ChdReaderInstall();
  }
  FILE* f = fopen(path.c_str(), "wbe");
  if (!f) abort();
  if (size && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
  char hash[33];
  for (uint32_t console : {RC_CONSOLE_PC_ENGINE_CD, RC_CONSOLE_PCFX, RC_CONSOLE_DREAMCAST, RC_CONSOLE_SEGA_CD})
    rc_hash_generate_from_file(hash, console, path.c_str());
  return 0;
}
