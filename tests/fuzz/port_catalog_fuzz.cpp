// libFuzzer target for the port catalog reader: any text is read or refused
// cleanly; a refusal leaves the target catalog untouched; an accepted catalog
// obeys the reader's rules and survives a write and a second read unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ports/port_catalog.h"

namespace {

// Hands the input bytes to the catalog reader and aborts with a message on stderr at the first
// broken rule, which libFuzzer records as a crash. A refusal ends the run once the error text and
// the target are checked. An accepted catalog passes the per-port rules, then is written, read
// back and written again. Nothing is kept between inputs, so a finding replays from its bytes
// alone.
void FuzzCheck(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "port catalog fuzz invariant broken: %s\n", what);
    std::abort();
  }
}

// Empty passes, since these paths may be left out. The drive test looks at the second character,
// so "C:x" fails, and ".." is refused anywhere, even inside a name such as "a..b".
bool RelPathOk(const std::string& p) {
  if (p.empty()) return true;
  return p[0] != '/' && p[0] != '\\' && !(p.size() >= 2 && p[1] == ':') && p.find("..") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  PortCatalog catalog;
  // -7 lies below the lowest accepted version, 1, so a reader that sets the version before
  // refusing is caught.
  catalog.catalog_version = -7;
  std::string error = "stale";
  if (!PortCatalogParse(text, catalog, error)) {
    FuzzCheck(!error.empty(), "refusal without a message");
    FuzzCheck(catalog.catalog_version == -7 && catalog.ports.empty(), "refusal changed the target");
    return 0;
  }
  FuzzCheck(error.empty(), "success left an error text");
  FuzzCheck(catalog.catalog_version >= 1, "version below 1 accepted");
  for (size_t i = 0; i < catalog.ports.size(); ++i) {
    const PortDefinition& d = catalog.ports[i];
    FuzzCheck(!d.id.empty() && d.id.size() <= 64 && !d.display_name.empty(), "id or name rule broken");
    for (size_t j = 0; j < i; ++j) FuzzCheck(catalog.ports[j].id != d.id, "duplicate id accepted");
    for (const std::string* p : {&d.exe_relpath, &d.console_log_relpath, &d.x360_game_dir, &d.psp_game_dir,
                                 &d.exe_hint, &d.setup_relpath, &d.setup_done_relpath})
      FuzzCheck(RelPathOk(*p), "unsafe path accepted");
    FuzzCheck(d.repo.empty() || PortRepoIsSafe(d.repo), "unsafe repo accepted");
    FuzzCheck(d.release_tag.empty() || PortReleaseTagIsSafe(d.release_tag), "unsafe tag accepted");
    for (const auto& [name, digest] : d.asset_sha256)
      FuzzCheck(!name.empty() && digest.size() == 64, "bad digest accepted");
  }
  const std::string written = PortCatalogToJson(catalog);
  PortCatalog again;
  std::string error2;
  FuzzCheck(PortCatalogParse(written, again, error2), "written catalog does not read back");
  // Comparing the two texts covers whatever fields the writer puts out, with no equality operator
  // needed on the catalog.
  FuzzCheck(PortCatalogToJson(again) == written, "second write differs");
  return 0;
}
