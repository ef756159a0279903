// Public interface of the native ports' catalog and port list: the catalog
// records, the reader and writer of the "ports.json" format, the process-wide
// active catalog (built-in text or a newer cached download), its background
// refresh, and the list of ports a user can start.
#pragma once

#include <string>
#include <utility>
#include <vector>

// One catalog entry. Every field's JSON key is its name; the values below are
// those of a fresh record and of an absent key.
struct PortDefinition {
  std::string id;                          // 1..64 of [A-Za-z0-9_-]; names ports/<id>
  std::string display_name;                // required
  std::string repo;                        // "owner/name" whose releases are installed
  std::string exe_hint;                    // expected executable, relative to the port folder
  bool needs_rom = false;                  // the user's ROM is copied in before each start
  std::vector<std::string> rom_keywords;   // words a ROM name must hold (lower case)
  bool has_linux_build = false;
  bool has_macos_build = false;
  std::string exe_relpath;                 // exact executable; the port folder is its working folder
  std::vector<std::string> launch_args;    // with "{iso}" and "{rom}" placeholders
  std::string console_log_relpath;
  std::string x360_game_dir;               // folder that must hold the Xbox 360 game files
  std::vector<std::string> iso_keywords;   // words the disc image name must hold
  std::vector<std::string> iso_dirs;       // folders under "roms" searched for the image
  std::vector<std::string> iso_exts;       // accepted image extensions (".iso" when empty)
  std::string iso_disc_id;                 // 6-byte game code the image header must carry
  int iso_disc_rev = -1;                   // required revision byte; negative: any
  std::string iso_disc_label;              // shown when the found image is the wrong disc
  bool hidden = false;                     // left out of the port list
  std::string downloads_json_url;          // "https://" downloads document used instead of releases
  std::vector<std::string> rom_exclude_keywords;
  bool iso_keywords_whole_word = false;
  std::string psp_game_dir;                // receives PSP_GAME from the user's PSP image
  std::string release_tag;                 // empty: the latest release
  // Trusted release files and their SHA-256 digests (64 lower-case hex
  // digits), in document order, duplicates kept.
  std::vector<std::pair<std::string, std::string>> asset_sha256;
  std::string setup_relpath;
  std::vector<std::string> setup_args;
  std::string setup_done_relpath;
  std::string detached_process;            // bare file name
  std::string notes;                       // for the catalog's maintainers; never shown
};

struct PortCatalog {
  int catalog_version = 0;
  std::vector<PortDefinition> ports;
};

// Reads and validates a whole catalog text. On success out is replaced and
// error cleared; on failure out is untouched and error holds one Portuguese
// message. Any thread.
bool PortCatalogParse(const std::string& text, PortCatalog& out, std::string& error);
// The catalog in the layout the built-in text is kept in; reading it back
// gives the same catalog.
std::string PortCatalogToJson(const PortCatalog& catalog);
// A copy of the catalog text built into the program.
std::string PortCatalogEmbeddedJson();
// The process-wide catalog, loaded on first use from the built-in text and
// "Config/ports_cache.json" (when the cache's version is higher); read-only
// afterwards, so any thread may read it without a lock.
PortCatalog& ActiveCatalog();
// The first entry of the active catalog with exactly this id, or null. The
// pointer stays valid for the rest of the process.
const PortDefinition* FindPortDef(const std::string& id);
// Validation of catalog values that go into an address or a path:
// "owner/name" of letters, digits, "-", "_", "." (neither part "." or "..");
// a release tag without path separators, "..", blanks or control characters.
bool PortRepoIsSafe(const std::string& repo);
bool PortReleaseTagIsSafe(const std::string& tag);

// Writes the active catalog as JSON to path ("wb"); true only when fully
// written and closed. The "--dump-port-catalog" tool.
bool PortDumpCatalog(const char* path);
// Starts a detached refresh of the remote catalog: a valid, newer remote
// catalog is stored as "Config/ports_cache.json" and used from the next start.
void PortStartCatalogRefresh();

// One native port for lists: its catalog id (or the folder name of an
// installed port outside the catalog), its label, its resolved executable
// (empty when none), its folder, the ROM hint and whether it can start now.
struct PortGameInfo {
  std::string id;
  std::string display_name;
  std::string exe;
  std::string dir;
  std::string rom_hint;
  bool installed = false;
};

// The ports a user can start, in catalog order, then installed folders of
// "ports" outside the catalog; reads the file system on every call.
std::vector<PortGameInfo> PortGetAvailableList();

// Test seams: replace the active catalog (as if loaded from the built-in
// text) with a fixture, or forget it so the next use loads it anew.
void PortCatalogSetActiveForTest(const PortCatalog& catalog);
void PortCatalogResetForTest();
