// libFuzzer target for what the archive tools print: the first byte picks
// the tool whose listing the rest of the input stands for. No listing may
// crash the reading, and the totals only ever grow; the end of the same text
// taken as a failed tool's error output stays one bounded line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "content/content_private.h"

namespace {

void FuzzCheck(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "archive listing fuzz invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const ArchiveSizeListing kind = (ArchiveSizeListing)(data[0] % 4);
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  ArchiveListingTotals totals;
  totals.entries = ArchiveCountNames(text);
  FuzzCheck(totals.entries <= text.size(), "more names than bytes");
  ArchiveAddListingSizes(kind, text, &totals);
  // The same listing twice announces at least as much (saturating, never wrapping).
  ArchiveListingTotals twice = totals;
  ArchiveAddListingSizes(kind, text, &twice);
  FuzzCheck(twice.unpacked_bytes >= totals.unpacked_bytes, "sizes wrapped around");
  FuzzCheck(twice.sizes_readable == totals.sizes_readable, "readability changed on a second reading");
  const std::string tail = ArchiveOutputTail(text);
  FuzzCheck(tail.size() <= 300 + 3 + 2 * 3, "the tail is not bounded");
  FuzzCheck(tail.find('\n') == std::string::npos, "the tail is more than one line");
  return 0;
}
