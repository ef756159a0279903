// Screenshots: the newest game frame, unscaled, as a 24-bit bottom-up BMP in
// "screenshots/". Main thread only (it takes the frame like drawing does).
#include "core/core_private.h"
#include "core/core_runner.h"
#include "shell/quindral_math.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// Turns the current game frame into a BMP file on disk. CoreTakeScreenshot checks that a game is
// running, takes the frame, builds a name from the game and local time, and hands the pixels to
// CoreWriteBmp24. That writer needs nothing from the running core, so it works on any tightly
// packed 32-bit pixel buffer. The little-endian helpers fill its header byte by byte, so neither
// host byte order nor alignment matters.
static void PutU16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

static void PutU32(uint8_t* p, uint32_t v) {
  PutU16(p, v & 0xFFFFu);
  PutU16(p + 2, v >> 16);
}

// The error pointer may be null, and its string is written only on failure.
bool CoreWriteBmp24(const char* path, const uint32_t* pixels, int w, int h, std::string* error) {
  if (path == nullptr || pixels == nullptr || w <= 0 || h <= 0) {
    if (error) *error = "sem imagem";
    return false;
  }
  // BMP rows end on a 4-byte boundary: w = 5 gives 15 bytes plus 1 of padding, w = 4 gives 12 and
  // none.
  const uint32_t pad = static_cast<uint32_t>((4 - (3 * w) % 4) % 4);
  const uint32_t row_bytes = static_cast<uint32_t>(3 * w) + pad;
  uint8_t header[54] = {};
  header[0] = 'B';
  header[1] = 'M';
  PutU32(header + 2, 54 + static_cast<uint32_t>(h) * row_bytes);
  PutU32(header + 10, 54);
  PutU32(header + 14, 40);
  PutU32(header + 18, static_cast<uint32_t>(w));
  PutU32(header + 22, static_cast<uint32_t>(h));
  PutU16(header + 26, 1);
  PutU16(header + 28, 24);

  FILE* fp = fopen(path, "wbe");
  if (fp == nullptr) {
    if (error) *error = "open: " + std::generic_category().message(errno);
    return false;
  }
  bool ok = fwrite(header, 1, sizeof header, fp) == sizeof header;
  std::vector<uint8_t> row(row_bytes, 0);
  // A positive height in the header means bottom-up rows, so the last source row goes first.
  for (int y = h - 1; ok && y >= 0; --y) {
    const uint32_t* src = pixels + static_cast<size_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      // BMP stores blue, green, red; the pixel's top byte is dropped.
      row[3 * x] = static_cast<uint8_t>(src[x]);
      row[3 * x + 1] = static_cast<uint8_t>(src[x] >> 8);
      row[3 * x + 2] = static_cast<uint8_t>(src[x] >> 16);
    }
    ok = fwrite(row.data(), 1, row_bytes, fp) == row_bytes;
  }
  // The first failure is the one reported.
  int failure = ok ? 0 : errno;
  if (ok && fflush(fp) != 0) {
    ok = false;
    failure = errno;
  }
  // Closing can still fail on buffered data, yet must not replace an earlier error.
  if (fclose(fp) != 0 && ok) {
    ok = false;
    failure = errno;
  }
  if (!ok) {
    if (error) *error = "write: " + std::generic_category().message(failure);
    // A half-written picture is worse than none: never leave one behind.
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
  return ok;
}

// Returns false silently without a picture; only a failed write is reported.
bool CoreTakeScreenshot() {
  if (!CoreIsRunning() || core_fb_width.load() <= 0 || core_fb_height.load() <= 0) return false;

  std::error_code ec;
  std::filesystem::create_directories("screenshots", ec);

  // The frame first: a file is only created when there is a picture for it.
  int w = 0, h = 0;
  const uint32_t* frame = AcquireFrame(&w, &h);
  if (frame == nullptr || w <= 0 || h <= 0) return false;

  char stamp[32] = "";
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) != nullptr) strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
  char path[512];
  snprintf(path, sizeof path, "screenshots/%s_%s.bmp", GetLoadedGameStemSafe().c_str(), stamp);

  std::string error;
  if (!CoreWriteBmp24(path, frame, w, h, &error)) {
    CoreReportWriteFailure(kCoreWriteScreenshot, path, error);
    return false;
  }
  CoreSetToast(Tr("CAPTURA DE TELA SALVA", "SCREENSHOT SAVED"), 120);
  return true;
}
