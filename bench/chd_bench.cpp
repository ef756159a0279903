// Disc hashing of a CHD through the installed reader against rcheevos' own
// hash of the same disc as bin/cue: a PC-FX disc whose boot header names a
// 100 MiB program in its one data track, so the hash reads the whole track.
// Prints MB/s of each (best of three runs), their ratio, and where the CHD time goes (libchdr's
// decompression of every hunk alone, MD5 of the data alone). Nothing is
// asserted.
//
//   bench_chd_bench [folder, default /tmp/quindral-chd-bench]
// The disc (bin/cue, a CHD made with chdman's default codecs and one with
// deflate only) is written once into the folder and reused by later runs.
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libchdr/chd.h>
}
#include <rc_hash.h>

#include "bench/bench_clock.h"
#include "content/chd_reader.h"
#include "tests/support/cd_images.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kProgramSectors = 51200;  // 100 MiB of 2048-byte sectors

// Sectors half noise, half zeros: they compress about as game data does.
bool WriteDisc(const std::string& dir) {
  const std::string bin = dir + "/disc.bin";
  FILE* f = fopen(bin.c_str(), "wbe");
  if (!f) return false;
  std::string hashed;
  // Built in slices so the whole track is never in memory at once: the boot
  // sectors first, then the program sectors as CdPcfxDataTrack lays them out.
  std::string head = CdPcfxDataTrack(0, 2, kProgramSectors, 3, &hashed);
  bool ok = fwrite(head.data(), 1, head.size(), f) == head.size();
  for (uint32_t i = 2; ok && i < 2 + kProgramSectors; ++i) {
    std::string user = CdPayload(3 + i, 1024) + std::string(1024, '\0');
    const std::string sector = CdMode1Sector(i, user);
    ok = fwrite(sector.data(), 1, sector.size(), f) == sector.size();
  }
  ok = fclose(f) == 0 && ok;
  FILE* cue = fopen((dir + "/disc.cue").c_str(), "we");
  if (!cue) return false;
  fputs("FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n", cue);
  fclose(cue);
  const std::string make = "chdman createcd -f -i '" + dir + "/disc.cue' -o '" + dir;
  return ok && system((make + "/disc_deflate.chd' -c cdzl >/dev/null 2>&1").c_str()) == 0 &&
         system((make + "/disc.chd' >/dev/null 2>&1").c_str()) == 0;
}

double ProcessCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The best of three runs: other load on the machine only ever adds time.
// *cpu: the CPU time of all threads in that run (the work itself, which
// load on the machine does not inflate).
double HashSeconds(const std::string& path, std::string* hash, double* cpu = nullptr) {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    char out[33] = "";
    const double t0 = NowSeconds(), c0 = ProcessCpuSeconds();
    const int ok = rc_hash_generate_from_file(out, RC_CONSOLE_PCFX, path.c_str());
    const double t = NowSeconds() - t0, c = ProcessCpuSeconds() - c0;
    *hash = ok ? out : "(failed)";
    if (t < best) {
      best = t;
      if (cpu) *cpu = c;
    }
  }
  return best;
}

// libchdr alone: every hunk of the CHD decompressed once.
double DecompressSeconds(const std::string& path) {
  chd_file* chd = nullptr;
  if (chd_open(path.c_str(), CHD_OPEN_READ, nullptr, &chd) != CHDERR_NONE) return -1;
  const chd_header* h = chd_get_header(chd);
  std::vector<uint8_t> hunk(h->hunkbytes);
  const double t0 = NowSeconds();
  for (uint32_t i = 0; i < h->totalhunks; ++i) chd_read(chd, i, hunk.data());
  const double t = NowSeconds() - t0;
  chd_close(chd);
  return t;
}

double Md5Seconds() {
  const std::string block = CdPayload(1, 2048);
  md5_state_t md5;
  md5_init(&md5);
  const double t0 = NowSeconds();
  for (uint32_t i = 0; i < kProgramSectors; ++i) md5_append(&md5, (const md5_byte_t*)block.data(), 2048);
  md5_byte_t digest[16];
  md5_finish(&md5, digest);
  return NowSeconds() - t0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "/tmp/quindral-chd-bench";
  fs::create_directories(dir);
  if (!fs::exists(dir + "/disc.chd")) {
    printf("writing the disc and its CHD into %s ...\n", dir.c_str());
    if (!WriteDisc(dir)) {
      printf("could not write the disc (is chdman installed?)\n");
      return 1;
    }
  }
  // The reader logs into the working folder.
  if (chdir(dir.c_str()) != 0) return 1;
  ChdReaderInstall();
  const double mib = kProgramSectors * 2048.0 / (1 << 20);
  std::string cue_hash;
  HashSeconds(dir + "/disc.cue", &cue_hash);  // warms the page cache
  double cue_cpu = 0;
  const double cue = HashSeconds(dir + "/disc.cue", &cue_hash, &cue_cpu);
  const double md5 = Md5Seconds();
  printf("%.0f MiB data track (PC-FX hash), warm page cache, MD5 of the data alone %.3f s\n", mib, md5);
  printf("%-34s %7.3f s  %7.1f MB/s  %s  (CPU %.3f s)\n", "bin/cue (default reader)", cue, mib / cue,
         cue_hash.c_str(), cue_cpu);
  for (const char* name : {"disc.chd", "disc_deflate.chd"}) {
    const std::string path = dir + "/" + name;
    std::string chd_hash;
    double chd_cpu = 0;
    HashSeconds(path, &chd_hash);
    const double chd = HashSeconds(path, &chd_hash, &chd_cpu);
    const double inflate = DecompressSeconds(path);
    printf("%-34s %7.3f s  %7.1f MB/s  %s  (CPU %.3f s, all threads)\n",
           (std::string(name) + " (installed reader)").c_str(), chd, mib / chd, chd_hash.c_str(), chd_cpu);
    printf("    ratio to bin/cue %.2f, hashes %s; %.1f MiB on disk; libchdr decompressing every hunk alone %.3f s\n",
           cue / chd, cue_hash == chd_hash ? "equal" : "DIFFER", fs::file_size(path) / 1048576.0, inflate);
  }
  return 0;
}
