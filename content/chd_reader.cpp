// CHD reader for achievement hashing: wraps rcheevos' default CD reader so
// that ".chd" paths are read through libchdr, and so that a cue sheet's data
// track stored without sector addresses keeps its disc address when the
// sheet's PREGAP or POSTGAP lines put gaps before it (the default reader
// counts only what the files hold). Installed once at start-up;
// afterwards the hooks run on the thread that hashes a disc, each handle used
// by the one hashing operation that opened it.
#include "content/chd_reader.h"
#include "content/content_private.h"

#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <strings.h>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libchdr/chd.h>
}
#include <rc_hash.h>

namespace {

constexpr uint32_t kChdMagic = 0x43484452;  // tells our handles from the default reader's
constexpr uint32_t kGapMagic = 0x43554547;  // a default reader's cue track moved to its disc address
constexpr uint32_t kFrameBytes = 2448;      // 2352 bytes of sector data + 96 of subcode
constexpr uint32_t kMaxTracks = 99;

struct ChdTrackRow {
  uint32_t track;
  uint32_t frames;        // frames the CHD holds for the track (a stored pregap included)
  uint32_t pregap;
  uint32_t chd_offset;    // where the track's frames begin in the CHD's frame sequence
  uint32_t start_sector;  // absolute sector of the track's first data sector (INDEX 01)
  uint32_t data_size;     // user-data bytes per sector
  uint32_t data_offset;   // user data within the 2352-byte sector
  uint32_t stored_pregap; // pregap frames stored in front of the data (PGTYPE "V...")
};

struct ChdPrefetch;

// libchdr's own open uses a stream that a child process would inherit; this
// one is opened close-on-exec and closed by chd_close. The flag tells whether
// a failed open already closed it (libchdr closes through the callbacks once
// it has taken the stream, not before).
struct OwnedFile {
  FILE* file = nullptr;
  bool opened = false;
};
uint64_t OwnedFileSize(void* owned) {
  FILE* f = ((OwnedFile*)owned)->file;
  const off_t here = ftello(f);
  if (here < 0 || fseeko(f, 0, SEEK_END) != 0) return 0;
  const off_t size = ftello(f);
  fseeko(f, here, SEEK_SET);
  return size < 0 ? 0 : (uint64_t)size;
}
size_t OwnedFileRead(void* ptr, size_t size, size_t count, void* owned) {
  return fread(ptr, size, count, ((OwnedFile*)owned)->file);
}
int OwnedFileSeek(void* owned, int64_t offset, int whence) {
  return fseeko(((OwnedFile*)owned)->file, (off_t)offset, whence);
}
int OwnedFileClose(void* owned) {
  OwnedFile* o = (OwnedFile*)owned;
  const int rc = o->file ? fclose(o->file) : 0;
  o->file = nullptr;
  if (o->opened) delete o;
  return rc;
}
const core_file_callbacks kOwnedFile = {OwnedFileSize, OwnedFileRead, OwnedFileClose, OwnedFileSeek};

chd_error ChdOpenCloseOnExec(const char* path, chd_file** chd) {
  *chd = nullptr;
  OwnedFile* owned = new (std::nothrow) OwnedFile;
  if (!owned) return CHDERR_OUT_OF_MEMORY;
  owned->file = fopen(path, "rbe");
  if (!owned->file) {
    delete owned;
    return CHDERR_FILE_NOT_FOUND;
  }
  const chd_error err = chd_open_core_file_callbacks(&kOwnedFile, owned, CHD_OPEN_READ, nullptr, chd);
  if (err == CHDERR_NONE && *chd) {
    owned->opened = true;
    return err;
  }
  if (owned->file) fclose(owned->file);
  delete owned;
  *chd = nullptr;
  return err == CHDERR_NONE ? CHDERR_INVALID_FILE : err;
}

struct ChdTrackHandle {
  uint32_t magic;
  chd_file* file;
  const chd_header* header;
  ChdTrackRow rows[kMaxTracks];
  uint32_t track_count;
  uint32_t selected;
  uint8_t* hunk;
  int32_t hunk_number;
  char* path;             // for the read-ahead's own file objects
  ChdPrefetch* prefetch;  // started once the track is read hunk after hunk
};

// Read-ahead for long sequential reads (a hash over a whole program): a few
// workers, each with its own libchdr file object (one object must not be
// used by two threads), decompress the next hunks while the hashing thread
// digests the current one. Decompression with libchdr's check of every hunk
// is most of a CHD hash's time, so spreading it over cores is what brings
// the CHD path near the speed of a plain bin file.
struct ChdPrefetchSlot {
  chd_file* file = nullptr;
  std::vector<uint8_t> buffer;
  std::thread thread;
  std::mutex lock;
  std::condition_variable changed;
  int64_t want = -1;  // hunk asked for
  int64_t have = -1;  // hunk in buffer (when not busy)
  bool busy = false;
  bool ok = false;
  bool quit = false;
};

struct ChdPrefetch {
  std::vector<std::unique_ptr<ChdPrefetchSlot>> slots;
};

void PrefetchWorker(ChdPrefetchSlot* slot) {
  std::unique_lock<std::mutex> guard(slot->lock);
  for (;;) {
    slot->changed.wait(guard, [&] { return slot->quit || (slot->want >= 0 && slot->want != slot->have); });
    if (slot->quit) return;
    const int64_t hunk = slot->want;
    slot->busy = true;
    guard.unlock();
    const bool ok = chd_read(slot->file, (uint32_t)hunk, slot->buffer.data()) == CHDERR_NONE;
    guard.lock();
    slot->busy = false;
    slot->have = hunk;
    slot->ok = ok;
    slot->changed.notify_all();
  }
}

void PrefetchStop(ChdPrefetch* prefetch) {
  if (!prefetch) return;
  for (auto& slot : prefetch->slots) {
    {
      std::lock_guard<std::mutex> guard(slot->lock);
      slot->quit = true;
    }
    slot->changed.notify_all();
    if (slot->thread.joinable()) slot->thread.join();
    if (slot->file) chd_close(slot->file);
  }
  delete prefetch;
}

// Null when the machine has no spare core or a worker cannot be set up; the
// reads then stay on the hashing thread.
ChdPrefetch* PrefetchStart(const char* path, uint32_t hunk_bytes) {
  const unsigned cores = std::thread::hardware_concurrency();
  const unsigned workers = cores > 4 ? 3 : cores > 1 ? cores - 1 : 0;
  if (workers == 0 || !path) return nullptr;
  ChdPrefetch* prefetch = new (std::nothrow) ChdPrefetch;
  if (!prefetch) return nullptr;
  try {
    for (unsigned i = 0; i < workers; ++i) {
      auto slot = std::make_unique<ChdPrefetchSlot>();
      if (ChdOpenCloseOnExec(path, &slot->file) != CHDERR_NONE || !slot->file) break;
      const chd_header* header = chd_get_header(slot->file);
      if (!header || header->hunkbytes != hunk_bytes) {
        chd_close(slot->file);
        break;
      }
      slot->buffer.resize(hunk_bytes);
      ChdPrefetchSlot* raw = slot.get();
      prefetch->slots.push_back(std::move(slot));
      raw->thread = std::thread(PrefetchWorker, raw);
    }
  } catch (...) {
  }
  if (prefetch->slots.empty() || !prefetch->slots.back()->thread.joinable()) {
    PrefetchStop(prefetch);
    return nullptr;
  }
  return prefetch;
}

// Takes hunk from the read-ahead into out when a worker was asked for it
// (waiting for it to finish), then asks the workers for the hunks after it.
// False when the read-ahead did not have it (the caller reads it itself).
bool PrefetchTake(ChdPrefetch* prefetch, uint32_t hunk, uint32_t total_hunks, uint8_t* out, size_t bytes, bool* ok) {
  const size_t count = prefetch->slots.size();
  bool taken = false;
  {
    ChdPrefetchSlot& slot = *prefetch->slots[hunk % count];
    std::unique_lock<std::mutex> guard(slot.lock);
    if (slot.want == (int64_t)hunk) {
      slot.changed.wait(guard, [&] { return !slot.busy && slot.have == (int64_t)hunk; });
      *ok = slot.ok;
      if (slot.ok) memcpy(out, slot.buffer.data(), bytes);
      taken = true;
    }
  }
  for (size_t j = 1; j <= count; ++j) {
    const uint64_t next = (uint64_t)hunk + j;
    if (next >= total_hunks) break;
    ChdPrefetchSlot& slot = *prefetch->slots[next % count];
    {
      std::lock_guard<std::mutex> guard(slot.lock);
      if (slot.want >= (int64_t)next) continue;
      slot.want = (int64_t)next;
    }
    slot.changed.notify_all();
  }
  return taken;
}

rc_hash_cdreader g_default_cdreader;
bool g_installed = false;

void ChdLog(const char* format, ...) {
  char message[512];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  // The path is the user's file name: any byte, but one log line. (This
  // reader is built on its own for its fuzzer, without the core host's logger.)
  for (char* c = message; *c; ++c) {
    if ((unsigned char)*c < 0x20 || *c == 0x7F) *c = '?';
  }
  FILE* f = fopen("quindral.log", "ae");
  if (!f) return;
  fprintf(f, "[INFO] [CHD] %s\n", message);
  fclose(f);
}

// Whether path ends in ext (a dot and three letters), in any letter case.
bool HasExtension(const char* path, const char* ext) {
  if (!path) return false;
  const size_t n = strlen(path);
  return n >= 4 && strcasecmp(path + n - 4, ext) == 0;
}

uint32_t HandleMagic(void* handle) {
  uint32_t magic = 0;
  if (handle) memcpy(&magic, handle, sizeof magic);
  return magic;
}

bool IsChdHandle(void* handle) { return HandleMagic(handle) == kChdMagic; }

// A track the default reader opened from a cue sheet, whose sectors it
// numbers gap sectors before their place on the disc (see
// CueUncountedGapBefore): every sector number is moved by the gap.
struct CueGapHandle {
  uint32_t magic;
  uint32_t gap;
  void* inner;
};

// The sheet's text (cue sheets are small; a larger file is not read).
std::string ReadSheet(const char* path) {
  std::string text;
  FILE* f = fopen(path, "rbe");
  if (!f) return text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0 && text.size() < (1u << 20)) text.append(buf, n);
  fclose(f);
  return text;
}

// The default reader's track, moved to its disc address when the sheet has
// gaps that reader does not count.
void* OpenDefaultTrack(const char* path, uint32_t track) {
  void* inner = g_default_cdreader.open_track ? g_default_cdreader.open_track(path, track) : nullptr;
  if (!inner || !HasExtension(path, ".cue")) return inner;
  // The library's other requests (the largest track, the second session)
  // need the files' sizes or sessions; their numbering is left as it is.
  int which = track <= 99 ? (int)track : 0;
  if (track == RC_HASH_CDTRACK_FIRST_DATA) which = kCueFirstDataTrack;
  if (track == RC_HASH_CDTRACK_LAST) which = kCueLastTrack;
  const uint32_t gap = which == 0 ? 0 : CueUncountedGapBefore(ReadSheet(path), which);
  if (gap == 0) return inner;
  CueGapHandle* h = (CueGapHandle*)calloc(1, sizeof(CueGapHandle));
  if (!h) {
    if (g_default_cdreader.close_track) g_default_cdreader.close_track(inner);
    return nullptr;
  }
  h->magic = kGapMagic;
  h->gap = gap;
  h->inner = inner;
  ChdLog("%s: faixa de dados sem enderecos de setor; %u setores de pregap/postgap da folha contados", path, gap);
  return h;
}

void UserDataFor(const char* type, uint32_t* size, uint32_t* offset) {
  struct TypeRow {
    const char* type;
    uint32_t size, offset;
  };
  static const TypeRow kTypes[] = {
      {"MODE1", 2048, 0},     {"MODE2_FORM1", 2048, 0}, {"MODE1_RAW", 2048, 16}, {"MODE2_RAW", 2048, 24},
      {"MODE2_FORM_MIX", 2048, 24}, {"MODE2_FORM2", 2324, 24}, {"MODE2", 2336, 16},
  };
  for (const TypeRow& row : kTypes) {
    if (strcmp(type, row.type) == 0) {
      *size = row.size;
      *offset = row.offset;
      return;
    }
  }
  *size = 2352;  // audio
  *offset = 0;
}

bool ReadTrackTable(ChdTrackHandle* h) {
  struct TagRow {
    uint32_t tag;
    const char* format;
    int fields;
  };
  static const TagRow kTags[] = {
      {CDROM_TRACK_METADATA2_TAG,
       "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d PREGAP:%d PGTYPE:%63s PGSUB:%63s POSTGAP:%d", 8},
      {CDROM_TRACK_METADATA_TAG, "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d", 4},
      {GDROM_TRACK_METADATA_TAG,
       "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d PAD:%d PREGAP:%d PGTYPE:%63s PGSUB:%63s POSTGAP:%d", 9},
      {GDROM_OLD_METADATA_TAG, "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d", 4},
  };
  h->track_count = 0;
  uint32_t sector_total = 0, chd_offset = 0;
  for (uint32_t i = 0; i < kMaxTracks; ++i) {
    char text[512];
    memset(text, 0, sizeof text);
    const TagRow* found = nullptr;
    for (const TagRow& row : kTags) {
      uint32_t length = 0;
      if (chd_get_metadata(h->file, row.tag, i, text, sizeof text - 1, &length, nullptr, nullptr) == CHDERR_NONE) {
        found = &row;
        break;
      }
    }
    if (!found) break;
    text[sizeof text - 1] = 0;
    int track = 0, frames = 0, pregap = 0, postgap = 0, pad = 0, parsed = 0;
    char type[64] = "", subtype[64] = "", pgtype[64] = "", pgsub[64] = "";
    if (found->tag == CDROM_TRACK_METADATA2_TAG) {
      parsed = sscanf(text, found->format, &track, type, subtype, &frames, &pregap, pgtype, pgsub, &postgap);
    } else if (found->tag == GDROM_TRACK_METADATA_TAG) {
      parsed = sscanf(text, found->format, &track, type, subtype, &frames, &pad, &pregap, pgtype, pgsub, &postgap);
    } else {
      parsed = sscanf(text, found->format, &track, type, subtype, &frames);
    }
    if (parsed != found->fields || pad < 0 || track < 0 || frames < 0 || pregap < 0 || postgap < 0) break;

    ChdTrackRow& row = h->rows[h->track_count];
    row.track = (uint32_t)track;
    row.frames = (uint32_t)frames;
    row.pregap = (uint32_t)pregap;
    row.chd_offset = chd_offset;
    UserDataFor(type, &row.data_size, &row.data_offset);
    // A pregap whose data the image holds ("V" types, written for INDEX 00
    // sheets) is counted in FRAMES and sits in front of the track's data; one
    // that is not stored only moves the disc's sector numbers on.
    const bool stored = pgtype[0] == 'V' && (uint32_t)pregap <= (uint32_t)frames;
    row.stored_pregap = stored ? (uint32_t)pregap : 0;
    row.start_sector = sector_total + (uint32_t)pregap;
    sector_total += (uint32_t)frames + (stored ? 0 : (uint32_t)pregap);
    // Every track is stored from a multiple of 4 frames. A GD-ROM's PAD only
    // says how many of its FRAMES are filler up to the next track's address;
    // chdman stores those frames too, so adding PAD again would put every
    // later track past its data.
    chd_offset += (uint32_t)frames;
    chd_offset = (chd_offset + 3) & ~3u;
    h->track_count++;
  }
  return h->track_count > 0;
}

// The row for a track request; the library's special requests are answered
// as its own bin/cue reader answers them. -1 when there is no such track.
int SelectRow(const ChdTrackHandle* h, uint32_t track) {
  const uint32_t n = h->track_count;
  auto is_data = [&](uint32_t i) { return h->rows[i].data_size != 2352; };
  if (track == 0 || track == RC_HASH_CDTRACK_FIRST_DATA) {
    for (uint32_t i = 0; i < n; ++i) {
      if (is_data(i)) return (int)i;
    }
    return 0;
  }
  if (track == RC_HASH_CDTRACK_LAST) return (int)n - 1;
  if (track == RC_HASH_CDTRACK_LARGEST) {
    // Earlier tracks must be strictly larger to win; the last data track wins
    // a tie, as the bin/cue reader decides.
    int best = -1;
    for (uint32_t i = 0; i + 1 < n; ++i) {
      if (is_data(i) && (best < 0 || h->rows[i].frames > h->rows[best].frames)) best = (int)i;
    }
    if (is_data(n - 1) && (best < 0 || h->rows[n - 1].frames >= h->rows[best].frames)) best = (int)n - 1;
    return best;
  }
  // A CHD records no sessions, so it has no second session to offer.
  if (track == RC_HASH_CDTRACK_FIRST_OF_SECOND_SESSION) return -1;
  for (uint32_t i = 0; i < n; ++i) {
    if (h->rows[i].track == track) return (int)i;
  }
  return 0;
}

void FreeHandle(ChdTrackHandle* h) {
  PrefetchStop(h->prefetch);
  free(h->path);
  free(h->hunk);
  if (h->file) chd_close(h->file);
  free(h);
}

void* ChdOpenTrack(const char* path, uint32_t track) {
  chd_file* file = nullptr;
  if (ChdOpenCloseOnExec(path, &file) != CHDERR_NONE || !file) {
    ChdLog("nao consegui abrir: %s", path);
    return nullptr;
  }
  ChdTrackHandle* h = (ChdTrackHandle*)calloc(1, sizeof(ChdTrackHandle));
  if (!h) {
    chd_close(file);
    return nullptr;
  }
  h->magic = kChdMagic;
  h->file = file;
  h->path = strdup(path);
  h->header = chd_get_header(file);
  if (!h->header || !ReadTrackTable(h)) {
    ChdLog("sem metadados de faixa: %s", path);
    FreeHandle(h);
    return nullptr;
  }
  const int row = SelectRow(h, track);
  if (row < 0) {
    FreeHandle(h);
    return nullptr;
  }
  h->selected = (uint32_t)row;
  h->hunk = h->header->hunkbytes ? (uint8_t*)malloc(h->header->hunkbytes) : nullptr;
  h->hunk_number = -1;
  if (!h->hunk) {
    FreeHandle(h);
    return nullptr;
  }
  const ChdTrackRow& r = h->rows[h->selected];
  ChdLog("%s: %u faixas, usando faixa %u (setor %u bytes, offset %u)", path, h->track_count, r.track, r.data_size,
         r.data_offset);
  return h;
}

size_t ChdReadSector(ChdTrackHandle* h, uint32_t sector, void* buffer, size_t size) {
  if (!buffer || !h->file) return 0;
  const ChdTrackRow& r = h->rows[h->selected];
  if (sector < r.start_sector || sector - r.start_sector >= r.frames - r.stored_pregap) return 0;
  const uint32_t hunk_bytes = h->header->hunkbytes;
  if (hunk_bytes < kFrameBytes) return 0;
  const uint32_t frames_per_hunk = hunk_bytes / kFrameBytes;
  const uint32_t frame = (sector - r.start_sector) + r.stored_pregap + r.chd_offset;
  const uint32_t hunk = frame / frames_per_hunk;
  const uint32_t position = frame % frames_per_hunk;
  if (hunk >= h->header->totalhunks) return 0;
  if ((int64_t)hunk != h->hunk_number) {
    // The read-ahead starts when the track is read hunk after hunk.
    if (!h->prefetch && h->hunk_number >= 0 && (int64_t)hunk == h->hunk_number + 1)
      h->prefetch = PrefetchStart(h->path, hunk_bytes);
    bool ok = false;
    if (!h->prefetch || !PrefetchTake(h->prefetch, hunk, h->header->totalhunks, h->hunk, hunk_bytes, &ok))
      ok = chd_read(h->file, hunk, h->hunk) == CHDERR_NONE;
    if (!ok) {
      h->hunk_number = -1;
      return 0;
    }
    h->hunk_number = (int32_t)hunk;
  }
  const size_t count = size < r.data_size ? size : r.data_size;
  memcpy(buffer, h->hunk + (size_t)position * kFrameBytes + r.data_offset, count);
  return count;
}

void* DispatchOpenTrack(const char* path, uint32_t track) {
  if (HasExtension(path, ".chd")) return ChdOpenTrack(path, track);
  return OpenDefaultTrack(path, track);
}

size_t DispatchReadSector(void* handle, uint32_t sector, void* buffer, size_t size) {
  if (IsChdHandle(handle)) return ChdReadSector((ChdTrackHandle*)handle, sector, buffer, size);
  if (HandleMagic(handle) == kGapMagic) {
    const CueGapHandle* h = (const CueGapHandle*)handle;
    if (sector < h->gap) return 0;
    handle = h->inner;
    sector -= h->gap;
  }
  return g_default_cdreader.read_sector ? g_default_cdreader.read_sector(handle, sector, buffer, size) : 0;
}

void DispatchCloseTrack(void* handle) {
  if (IsChdHandle(handle)) {
    FreeHandle((ChdTrackHandle*)handle);
    return;
  }
  if (HandleMagic(handle) == kGapMagic) {
    void* inner = ((CueGapHandle*)handle)->inner;
    free(handle);
    handle = inner;
  }
  if (g_default_cdreader.close_track) g_default_cdreader.close_track(handle);
}

uint32_t DispatchFirstTrackSector(void* handle) {
  if (IsChdHandle(handle)) {
    const ChdTrackHandle* h = (const ChdTrackHandle*)handle;
    return h->rows[h->selected].start_sector;
  }
  uint32_t gap = 0;
  if (HandleMagic(handle) == kGapMagic) {
    gap = ((const CueGapHandle*)handle)->gap;
    handle = ((const CueGapHandle*)handle)->inner;
  }
  return (g_default_cdreader.first_track_sector ? g_default_cdreader.first_track_sector(handle) : 0) + gap;
}

}  // namespace

void ChdReaderInstall() {
  if (g_installed) return;
  rc_hash_get_default_cdreader(&g_default_cdreader);
  rc_hash_cdreader hooks = {};
  hooks.open_track = DispatchOpenTrack;
  hooks.read_sector = DispatchReadSector;
  hooks.close_track = DispatchCloseTrack;
  hooks.first_track_sector = DispatchFirstTrackSector;
  rc_hash_init_custom_cdreader(&hooks);
  g_installed = true;
  ChdLog("leitor de CHD instalado");
}
