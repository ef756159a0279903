// The limits an archive must keep: before anything of it is unpacked, the
// size its listing announces against a fixed cap and against the free space
// of the file system it would land on; while it is unpacked, what the tool
// really writes against what was announced and against the same free space.
// A refused archive leaves one log line naming the limit or the reason. Runs
// on the calling thread; no state.
#include <sys/statvfs.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "content/content_private.h"
#include "core/core_runner.h"

namespace fs = std::filesystem;

namespace {

// Bytes an unprivileged writer may still use on the file system that holds
// path (or, while path does not exist yet, its nearest existing parent);
// false when that cannot be learnt.
bool FreeBytesFor(const std::string& path, uint64_t* free_bytes) {
  std::error_code ec;
  fs::path at = fs::absolute(path, ec);
  if (ec) return false;
  while (!fs::exists(at, ec) && at.has_parent_path() && at != at.parent_path()) at = at.parent_path();
  struct statvfs st;
  if (statvfs(at.c_str(), &st) != 0) return false;
  *free_bytes = (uint64_t)st.f_bavail * (uint64_t)st.f_frsize;
  return true;
}

std::string Bytes(uint64_t bytes) { return std::to_string(bytes) + " bytes"; }

}  // namespace

void ArchiveLogRefusal(const std::string& archive, const std::string& why) {
  CoreLogPrintf(2, "[ARCHIVE] %s recusado antes de extrair: %s", archive.c_str(), why.c_str());
}

void ArchiveLogFailure(const std::string& archive, const std::string& why) {
  CoreLogPrintf(2, "[ARCHIVE] %s recusado: %s", archive.c_str(), why.c_str());
}

std::string ArchiveUnpackLimitPassed(const std::string& destination, uint64_t declared_bytes, uint64_t written_bytes,
                                     bool free_known, uint64_t free_bytes) {
  if (free_known && free_bytes < kArchiveFreeSpaceReserve)
    return "o disco de " + destination + " ficou com " + Bytes(free_bytes) + " livres, abaixo da reserva de 64 MiB";
  if (written_bytes > kArchiveMaxUnpackedBytes) return "extraido passou do limite de 16 GiB";
  if (declared_bytes <= kArchiveMaxUnpackedBytes - kArchiveUnpackSlack &&
      written_bytes > declared_bytes + kArchiveUnpackSlack)
    return "extraido passou do limite de " + Bytes(declared_bytes + kArchiveUnpackSlack) + " (" +
           Bytes(declared_bytes) + " declarados na listagem mais 1 MiB)";
  return std::string();
}

bool ArchiveListingFits(const std::string& archive, const ArchiveListingTotals& totals,
                        const std::string& destination) {
  if (!totals.sizes_readable) {
    ArchiveLogRefusal(archive, "tamanho de uma entrada ilegivel na listagem");
    return false;
  }
  if (totals.unpacked_bytes > kArchiveMaxUnpackedBytes) {
    ArchiveLogRefusal(archive, "extraido ocuparia " + Bytes(totals.unpacked_bytes) + ", acima do limite de 16 GiB");
    return false;
  }
  uint64_t free_bytes = 0;
  // A file system that cannot tell its free space does not stop a game.
  if (FreeBytesFor(destination, &free_bytes) &&
      (free_bytes < kArchiveFreeSpaceReserve || totals.unpacked_bytes > free_bytes - kArchiveFreeSpaceReserve)) {
    ArchiveLogRefusal(archive, "extraido ocuparia " + Bytes(totals.unpacked_bytes) + " e o disco de " + destination +
                                   " tem " + Bytes(free_bytes) + " livres (64 MiB ficam de reserva)");
    return false;
  }
  return true;
}
