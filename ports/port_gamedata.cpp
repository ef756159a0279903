// Game-data preparation: finds the user's own ROMs, arcade sets and disc
// images in the game folders and places them where each port expects them.
// Blocking file-system work without shared state; runs on the port worker or
// the main thread. Nothing is ever moved or deleted in the user's folders,
// and nothing is written through a link that leads out of the port folder.
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include "content/archive_helper.h"
#include "ports/ports_private.h"
#include "shell/quindral_math.h"

namespace fs = std::filesystem;

// Fills a port's folder with the game data it needs, working from file names and, for some disc
// images, header bytes. PortAutoSetupRom handles cartridge and arcade ports: it picks a rule by
// port id, and that rule leaves data already present in place, otherwise searches a fixed list of
// folders and copies what matches. PreparePspGame and SetupBlackGame handle disc images, which
// FindUserIso locates; the first unpacks the image, the second links or copies it. A FolderLister
// lives for one preparation or one image search, so later calls see fresh folder contents. The two
// counters here are the state that outlasts a call.
static std::atomic<long> s_folders_listed{0};
static std::atomic<long> s_entries_examined{0};

// Either pointer may be null. The values are read before the reset, so one call can both report
// and zero them, but read and reset are separate steps, and counts added in between by another
// thread would be lost.
void PortGameDataStatsForTest(long* folders_listed, long* entries_examined, bool reset) {
  if (folders_listed) *folders_listed = s_folders_listed.load();
  if (entries_examined) *entries_examined = s_entries_examined.load();
  if (reset) {
    s_folders_listed = 0;
    s_entries_examined = 0;
  }
}

namespace {

// The user's game folders are large and several searches of one preparation
// share folders ("roms" itself is in most lists): each folder is read once per
// preparation and its entries kept in directory order.
class FolderLister {
 public:
  // The returned reference stays valid while other folders are listed, because a std::map does not
  // move its elements on insertion. Callers rely on this when they loop over one list.
  const std::vector<fs::directory_entry>& List(const std::string& folder) {
    auto found = cache_.find(folder);
    if (found != cache_.end()) return found->second;
    // The cache entry is created before the folder is tested, so a missing folder is remembered as
    // an empty list and is not looked up again. It adds nothing to the counters.
    std::vector<fs::directory_entry>& entries = cache_[folder];
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return entries;
    s_folders_listed.fetch_add(1);
    fs::directory_iterator it(folder, ec);
    // The error_code forms keep an unreadable folder from throwing; entries read before an error
    // are kept and cached.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) entries.push_back(*it);
    s_entries_examined.fetch_add(static_cast<long>(entries.size()));
    return entries;
  }

 private:
  std::map<std::string, std::vector<fs::directory_entry>> cache_;
};

// Follows links, so a link to a regular file counts and a dangling one does not.
bool IsRegularEntry(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.is_regular_file(ec) && !ec;
}

bool IsRegular(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::string Join(const std::string& folder, const std::string& name) { return (fs::path(folder) / name).string(); }

// Expects a name that is already lower-cased and returns the last extension with its dot:
// "game.v1.z64" gives ".z64". A name that is only ".z64" has no extension by std::filesystem's
// rules and gives an empty string.
std::string LowerExt(const std::string& lower_name) { return fs::path(lower_name).extension().string(); }

bool ExtIn(const std::string& ext, std::initializer_list<const char*> list) {
  for (const char* e : list) {
    if (ext == e) return true;
  }
  return false;
}

// The error is dropped here; a folder that could not be made shows up as a failure of the write
// that follows.
void MakeDirs(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
}

// Copies src over dest, which must stay inside the port folder.
bool CopyInto(const std::string& port_dir, const std::string& src, const std::string& dest) {
  // Checked before the copy, since overwriting a destination that is a link would write to the
  // file it points to.
  if (!PortPathInside(port_dir, dest)) return false;
  std::error_code ec;
  fs::copy_file(src, dest, fs::copy_options::overwrite_existing, ec);
  return !ec;
}

bool WriteTextInto(const std::string& port_dir, const std::string& dest, const std::string& text) {
  if (!PortPathInside(port_dir, dest)) return false;
  FILE* f = fopen(dest.c_str(), "wbe");
  if (!f) return false;
  const bool written = fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose comes first in the expression so the file is closed even after a short write. Its
  // result counts because buffered text may reach the disk only at that point.
  return fclose(f) == 0 && written;
}

// The first regular file, over the folders in order and each folder in
// directory order, that accept() takes (given its lower-cased name).
template <typename Accept>
std::string FindFirstFile(FolderLister& lister, const std::vector<std::string>& folders, Accept accept) {
  // The order of folders is the priority: a match in an earlier folder wins over any in a later
  // one. Within one folder the order is whatever the file system gives.
  for (const std::string& folder : folders) {
    for (const fs::directory_entry& entry : lister.List(folder)) {
      const std::string name = entry.path().filename().string();
      const std::string lower = ToLowerStr(name);
      // The name is tested first, so the file type is queried only for names that accept() takes.
      if (!accept(lower) || !IsRegularEntry(entry)) continue;
      return Join(folder, name);
    }
  }
  return std::string();
}

// Whether an entry of the port folder itself has one of these extensions;
// the first such entry's name goes to *first.
bool PortFolderHolds(const std::string& dir, std::initializer_list<const char*> exts, std::string* first) {
  // Reads the disk directly instead of using a FolderLister, so this pass does not show in the
  // counters.
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!ExtIn(LowerExt(ToLowerStr(name)), exts)) continue;
    if (first) *first = name;
    return true;
  }
  return false;
}

const std::vector<std::string>& CpsRoms() {
  static const std::vector<std::string> list = {"sfa2u.zip", "sfa2.zip", "dino.zip",  "avspu.zip",
                                                "avsp.zip",  "spf2t.zip", "spf2.zip", "vsavj.zip",
                                                "vsav.zip",  "vsav2.zip", "vhunt2.zip"};
  return list;
}

bool SetupCps2Sets(const std::string& dir) {
  // These paths are relative to the working directory, and the first folder that has a set
  // supplies it.
  static const std::vector<std::string> arcade_dirs = {
      "roms/Arcade", "app/roms/Arcade", "roms",     "app/roms",     "roms/MAME", "app/roms/MAME",
      "roms/FBNeo",  "app/roms/FBNeo",  "roms/CPS2", "app/roms/CPS2", "roms/CPS1", "app/roms/CPS1"};
  const std::string rom_dir = Join(dir, "rom");
  MakeDirs(rom_dir);
  bool any = false;
  // The sets are independent of each other: the loop does not stop at the first one found, so each
  // set on the list that the user owns is picked up.
  for (const std::string& set : CpsRoms()) {
    // A set in either of the two places counts as present and is left untouched, so files already
    // there are not overwritten.
    if (Exists(Join(dir, set)) || Exists(Join(rom_dir, set))) {
      any = true;
      continue;
    }
    for (const std::string& folder : arcade_dirs) {
      const std::string src = Join(folder, set);
      if (!IsRegular(src)) continue;
      CopyInto(dir, src, Join(dir, set));
      CopyInto(dir, src, Join(rom_dir, set));
      any = true;
      break;
    }
  }
  return any;
}

bool SetupOutrunSet(FolderLister& lister, const std::string& dir) {
  static const std::vector<std::string> arcade_dirs = {"roms/Arcade", "app/roms/Arcade", "roms",
                                                       "app/roms",    "roms/MAME",       "app/roms/MAME"};
  const std::string roms = Join(dir, "roms");
  if (Exists(Join(roms, "outrun.zip"))) return true;
  std::error_code ec;
  fs::directory_iterator it(roms, ec);
  // The check above matches the exact spelling only; this pass also finds a file such as
  // "OutRun.ZIP" on a case-sensitive file system.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (ToLowerStr(it->path().filename().string()) == "outrun.zip") return true;
  }
  const std::string src = FindFirstFile(lister, arcade_dirs, [](const std::string& lower) {
    // The name needs "outrun" anywhere and ".zip" at the end, so "sega outrun (rev b).zip"
    // qualifies. The copy below always gets the fixed name outrun.zip, whatever the source was
    // called.
    return lower.find("outrun") != std::string::npos && lower.size() >= 4 &&
           lower.compare(lower.size() - 4, 4, ".zip") == 0;
  });
  if (src.empty()) return false;
  MakeDirs(roms);
  return CopyInto(dir, src, Join(roms, "outrun.zip"));
}

// The cartridge rules of Super Nintendo and Mega Drive ports: true or false
// when they decided, nothing when no file qualified.
int SetupCartridge(FolderLister& lister, const PortDefinition& def, const std::string& dir,
                   std::initializer_list<const char*> exts, const std::vector<std::string>& folders,
                   const char* second_copy_dir) {
  // Returns 1 for ready, 0 for a failed copy and -1 when no file qualified. PortAutoSetupRom stops
  // on the first two and goes on to the N64 rule on -1.
  if (PortFolderHolds(dir, exts, nullptr)) return 1;
  const std::string src = FindFirstFile(lister, folders, [&](const std::string& lower) {
    return ExtIn(LowerExt(lower), exts) && RomNameMatches(def, lower);
  });
  if (src.empty()) return -1;
  const std::string name = fs::path(src).filename().string();
  bool ok = CopyInto(dir, src, Join(dir, name));
  if (second_copy_dir) {
    MakeDirs(Join(dir, second_copy_dir));
    ok = CopyInto(dir, src, Join(Join(dir, second_copy_dir), name));
  }
  return ok ? 1 : 0;
}

// Shared by the check of the port folder and the search of the user's folders, so both accept the
// same formats.
const std::initializer_list<const char*> kN64Exts = {".z64", ".n64", ".v64"};

bool SetupN64Rom(FolderLister& lister, const PortDefinition& def, const std::string& dir) {
  static const std::vector<std::string> search_dirs = {"roms/Nintendo64",     "roms/N64",     "roms",
                                                       "app/roms/Nintendo64", "app/roms/N64", "app/roms"};
  const std::string& id = def.id;
  std::string present;
  // A ROM already in the port folder ends the search, but three ports also need a file derived
  // from it. Each is made only when missing, so an existing rom.cfg or renamed copy keeps its
  // contents.
  if (PortFolderHolds(dir, kN64Exts, &present)) {
    const std::string rom = Join(dir, present);
    if (id == "PokemonStadiumRecomp" && !Exists(Join(dir, "rom.cfg")))
      WriteTextInto(dir, Join(dir, "rom.cfg"), present + "\n");
    if (id == "LodRecomp" && !Exists(Join(dir, "rom.z64"))) CopyInto(dir, rom, Join(dir, "rom.z64"));
    if (id == "WG3DRecomp" && !Exists(Join(dir, "baserom.us.z64"))) CopyInto(dir, rom, Join(dir, "baserom.us.z64"));
    return true;
  }
  const bool skip_sequel = id == "PokemonStadiumRecomp";
  const std::string src = FindFirstFile(lister, search_dirs, [&](const std::string& lower) {
    if (!ExtIn(LowerExt(lower), kN64Exts) || !RomNameMatches(def, lower)) return false;
    // For this port a "2" anywhere in the name rejects the file: "pokemon stadium 2 (usa).z64"
    // would otherwise satisfy keywords meant for the first game.
    return !(skip_sequel && lower.find('2') != std::string::npos);
  });
  if (src.empty()) return false;
  const std::string name = fs::path(src).filename().string();
  bool ok = CopyInto(dir, src, Join(dir, name));
  // rom.cfg holds the ROM's file name followed by a newline, the same content the branch above
  // writes for a ROM that was already there.
  if (id == "PokemonStadiumRecomp") ok = WriteTextInto(dir, Join(dir, "rom.cfg"), name + "\n");
  if (id == "LodRecomp") ok = CopyInto(dir, src, Join(dir, "rom.z64"));
  if (id == "WG3DRecomp") ok = CopyInto(dir, src, Join(dir, "baserom.us.z64"));
  return ok;
}

// A word counts only when the characters on both sides are not letters or digits. For "black",
// "black (usa).iso" matches, since position 5 is a space, while "blackout.iso" does not, since
// position 5 is "o". An underscore is a boundary too. After a rejected hit the search resumes one
// character later, so a later occurrence can still match.
bool ContainsWholeWord(const std::string& text, const std::string& word) {
  if (word.empty()) return true;
  for (size_t pos = text.find(word); pos != std::string::npos; pos = text.find(word, pos + 1)) {
    // The cast matters: isalnum is undefined for negative values, which bytes of non-ASCII names
    // can give where char is signed.
    const bool before_ok = pos == 0 || !std::isalnum(static_cast<unsigned char>(text[pos - 1]));
    const size_t end = pos + word.size();
    const bool after_ok = end >= text.size() || !std::isalnum(static_cast<unsigned char>(text[end]));
    if (before_ok && after_ok) return true;
  }
  return false;
}

// The disc header's game code (and revision, when required) match.
bool DiscHeaderMatches(const PortDefinition& def, const std::string& path) {
  FILE* f = fopen(path.c_str(), "rbe");
  if (!f) return false;
  unsigned char head[8];
  const bool read = fread(head, 1, 8, f) == 8;
  fclose(f);
  // The first six bytes are compared with the id, so an id of another length cannot match, and
  // neither can a file shorter than eight bytes.
  if (!read || def.iso_disc_id.size() != 6 || memcmp(head, def.iso_disc_id.data(), 6) != 0) return false;
  // A negative revision accepts any disc revision; otherwise the byte at offset 7 must equal it.
  // The byte at offset 6 is ignored.
  return def.iso_disc_rev < 0 || head[7] == static_cast<unsigned>(def.iso_disc_rev);
}

}  // namespace

// Every keyword must appear and no excluded one may. Only the file name is lower-cased, so the
// keywords must be stored in lower case. An empty keyword list would match any name, which is why
// PortAutoSetupRom returns early for it.
bool RomNameMatches(const PortDefinition& def, const std::string& lower_name) {
  for (const std::string& k : def.rom_keywords) {
    if (lower_name.find(k) == std::string::npos) return false;
  }
  for (const std::string& k : def.rom_exclude_keywords) {
    if (lower_name.find(k) != std::string::npos) return false;
  }
  return true;
}

bool PortAutoSetupRom(const std::string& id) {
  const PortDefinition* def = FindPortDef(id);
  if (!def || !def->needs_rom || def->rom_keywords.empty()) return false;
  std::string dir = ResolvePortDir(id);
  // A port without a resolved folder gets the default one, so its ROM can be placed before the
  // port is installed.
  if (dir.empty()) dir = "ports/" + id;
  MakeDirs(dir);
  FolderLister lister;
  if (id == "CPS2Recomp") return SetupCps2Sets(dir);
  if (id == "CannonballDX") return SetupOutrunSet(lister, dir);
  auto has = [&](const char* part) { return id.find(part) != std::string::npos; };
  // These are case-sensitive substring tests on the id, so one test covers a family of ids, and an
  // id that fits both groups takes this first branch.
  if (has("SuperMetroid") || has("SuperMarioWorld") || has("StarFox") || has("JungleStrike")) {
    static const std::vector<std::string> snes_dirs = {"roms/SNES", "app/roms/SNES", "roms", "app/roms"};
    const int r = SetupCartridge(lister, *def, dir, {".sfc", ".smc"}, snes_dirs,
                                 id == "JungleStrikeSNES" ? "Rom" : nullptr);
    // Only -1 falls through to the N64 search at the end, which then looks for other extensions
    // with the same keywords.
    if (r >= 0) return r == 1;
  } else if (has("Sonic")) {
    static const std::vector<std::string> gen_dirs = {"roms/Genesis",   "app/roms/Genesis", "roms/MegaDrive",
                                                      "app/roms/MegaDrive", "roms",         "app/roms"};
    const int r = SetupCartridge(lister, *def, dir, {".md", ".gen", ".bin"}, gen_dirs, nullptr);
    if (r >= 0) return r == 1;
  }
  return SetupN64Rom(lister, *def, dir);
}

std::string FindUserIso(const PortDefinition& def, const std::string& extra, bool* wrong_disc) {
  if (wrong_disc) *wrong_disc = false;
  if (def.iso_keywords.empty()) return std::string();
  std::vector<std::string> folders;
  // The caller's own folder is searched first, so an image placed there wins over one in the
  // shared folders.
  if (!extra.empty()) folders.push_back(extra);
  for (const std::string& d : def.iso_dirs) {
    folders.push_back("roms/" + d);
    folders.push_back("app/roms/" + d);
  }
  folders.push_back("roms");
  folders.push_back("app/roms");
  FolderLister lister;
  for (const std::string& folder : folders) {
    for (const fs::directory_entry& entry : lister.List(folder)) {
      const std::string name = entry.path().filename().string();
      const std::string lower = ToLowerStr(name);
      const std::string ext = LowerExt(lower);
      // With no extensions listed, only ".iso" is accepted; a non-empty list replaces that default
      // instead of adding to it.
      bool ext_ok = def.iso_exts.empty() ? ext == ".iso" : false;
      for (const std::string& e : def.iso_exts) ext_ok = ext_ok || ext == e;
      if (!ext_ok || !IsRegularEntry(entry)) continue;
      bool words = true;
      for (const std::string& k : def.iso_keywords) {
        words = words && (def.iso_keywords_whole_word ? ContainsWholeWord(lower, k) : lower.find(k) != std::string::npos);
      }
      if (!words) continue;
      const std::string path = Join(folder, name);
      // The header is read only for .iso and .gcm files; any other accepted extension passes on
      // its name alone. A file with the wrong header is skipped and the search continues, so
      // *wrong_disc can be true even when a path is returned. It explains a failure only when the
      // result is empty.
      if (!def.iso_disc_id.empty() && (ext == ".iso" || ext == ".gcm") && !DiscHeaderMatches(def, path)) {
        if (wrong_disc) *wrong_disc = true;
        continue;
      }
      return path;
    }
  }
  return std::string();
}

// BOOT.BIN stands for the whole extracted game, so this test decides both whether extraction can
// be skipped and whether it succeeded.
bool PspGameReady(const PortDefinition& def, const std::string& dir) {
  return IsRegular(Join(Join(Join(Join(dir, def.psp_game_dir), "PSP_GAME"), "SYSDIR"), "BOOT.BIN"));
}

bool X360GameReady(const PortDefinition& def, const std::string& dir) {
  // A port with no Xbox 360 game folder has nothing to prepare and counts as ready.
  if (def.x360_game_dir.empty()) return true;
  const std::string game = Join(dir, def.x360_game_dir);
  return IsRegular(Join(game, "basefile.exe")) && IsRegular(Join(game, "_uncrypted.xex"));
}

bool PreparePspGame(const PortDefinition& def, const std::string& dir, std::string& error) {
  if (PspGameReady(def, dir)) {
    error.clear();
    return true;
  }
  const std::string& name = def.display_name;
  // Passing the port folder as the extra one lets an image lying beside the port's files be used
  // as well.
  const std::string iso = FindUserIso(def, dir);
  if (iso.empty()) {
    const std::string folder = def.iso_dirs.empty() ? "PSP" : def.iso_dirs[0];
    error = std::string(Tr("COLOQUE SEU ISO DE ", "PUT YOUR ISO OF ")) + name + Tr(" EM roms/", " IN roms/") + folder;
    return false;
  }
  MakeDirs(dir);
  const std::string temp = Join(dir, "_psp_extract");
  const std::string target = Join(Join(dir, def.psp_game_dir), "PSP_GAME");
  std::error_code ec;
  // The folders this writes and removes must lie inside the port folder,
  // links included.
  if (!PortPathInside(dir, temp) || !PortPathInside(dir, target)) {
    error = std::string(Tr("FALHA AO PREPARAR ", "COULD NOT PREPARE ")) + name;
    return false;
  }
  // Clears what an interrupted run may have left, so old files cannot mix with this extraction.
  fs::remove_all(temp, ec);
  if (!ArchiveExtractAll(iso, temp)) {
    fs::remove_all(temp, ec);
    error = std::string(Tr("FALHA AO EXTRAIR O ISO DE ", "COULD NOT EXTRACT THE ISO OF ")) + name;
    return false;
  }
  const std::string boot = Join(Join(Join(temp, "PSP_GAME"), "SYSDIR"), "BOOT.BIN");
  // The unpacked tree is checked before the old game folder is removed, so an image of another
  // kind of disc leaves an existing folder as it was.
  if (!IsRegular(boot) || !PortPathInside(temp, boot)) {
    fs::remove_all(temp, ec);
    error = std::string(Tr("ISO SEM PSP_GAME/SYSDIR/BOOT.BIN - NAO E O DISCO DE ",
                           "ISO HAS NO PSP_GAME/SYSDIR/BOOT.BIN - NOT THE DISC OF ")) +
            name;
    return false;
  }
  // rename does not create missing parents and cannot replace a folder that has contents, so the
  // parent is made and the old target removed first.
  fs::create_directories(fs::path(target).parent_path(), ec);
  fs::remove_all(target, ec);
  fs::rename(Join(temp, "PSP_GAME"), target, ec);
  // A separate error code for the cleanup. The rename's own result is not consulted: success means
  // the temporary folder is gone and BOOT.BIN is at its final place.
  std::error_code remove_ec;
  fs::remove_all(temp, remove_ec);
  if (!remove_ec && PspGameReady(def, dir)) {
    error.clear();
    return true;
  }
  error = std::string(Tr("FALHA AO PREPARAR ", "COULD NOT PREPARE ")) + name;
  return false;
}

bool SetupBlackGame(const PortDefinition& def, const std::string& dir, std::string& error) {
  // With an empty dir, Join would give the plain relative path "assets", and the folder would be
  // created in the working directory.
  if (dir.empty()) {
    error = Tr("diretorio do port invalido", "invalid port folder");
    return false;
  }
  const std::string assets = Join(dir, "assets");
  MakeDirs(assets);
  if (Exists(Join(assets, "default.xbe"))) {
    error.clear();
    return true;
  }
  std::error_code ec;
  fs::directory_iterator it(assets, ec);
  // An image of any name already in assets is enough, so a second run does not link or copy it
  // again.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (IsRegularEntry(*it) && LowerExt(ToLowerStr(it->path().filename().string())) == ".iso") {
      error.clear();
      return true;
    }
  }
  const std::string iso = FindUserIso(def, dir);
  if (iso.empty()) {
    error = Tr("COLOQUE SEU ISO DE BLACK EM roms/Xbox", "PUT YOUR BLACK ISO IN roms/Xbox");
    return false;
  }
  const std::string dest = Join(assets, fs::path(iso).filename().string());
  if (!PortPathInside(dir, dest)) {
    error = std::string(Tr("FALHA AO COPIAR ISO DE BLACK: ", "COULD NOT COPY THE BLACK ISO: ")) +
            Tr("caminho fora da pasta do port", "path outside the port folder");
    return false;
  }
  // The cheapest way comes first: a hard link takes no extra space but works only within one file
  // system. A symbolic link is tried next, and a full copy, which needs the image's size again,
  // comes last.
  fs::create_hard_link(iso, dest, ec);
  if (!ec) {
    error.clear();
    return true;
  }
  // The link must resolve from inside "assets", so it names the image's
  // absolute path.
  ec.clear();
  fs::create_symlink(fs::absolute(iso, ec), dest, ec);
  if (!ec) {
    error.clear();
    return true;
  }
  ec.clear();
  fs::copy_file(iso, dest, fs::copy_options::overwrite_existing, ec);
  if (!ec) {
    error.clear();
    return true;
  }
  // ec holds the copy's error here; those of the two link attempts were cleared, as failing there
  // is an expected case.
  error = std::string(Tr("FALHA AO COPIAR ISO DE BLACK: ", "COULD NOT COPY THE BLACK ISO: ")) + ec.message();
  return false;
}
