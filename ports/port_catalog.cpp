// The active port catalog: the choice between the built-in text and a newer
// "Config/ports_cache.json", the background refresh from the project's site,
// the dump tool and the subsystem's wait for its background threads. The
// active catalog is loaded once and then only read, by any thread.
#include "ports/port_catalog.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "core/core_runner.h"
#include "maintenance/updater.h"
#include "ports/port_runner.h"
#include "ports/ports_private.h"
#include "shell/remote_services.h"

// Picks one catalog per run and hands out references and pointers into it. The first ActiveCatalog
// call parses the built-in text, prefers a cached file with a higher version, and keeps the result
// in s_active for FindPortDef and the dump. PortStartCatalogRefresh works for a following run: it
// compares the remote version with the one in use and replaces only the file on disk, not the
// catalog in memory. The counter here ties that detached worker to PortShutdown, which polls it
// for zero.
std::atomic<int> s_active_bg_threads{0};

static const char* const kCachePath = "Config/ports_cache.json";
static const char* const kRemoteCatalogDefault = "https://quindral.example/downloads/ports.json";

// ---- Log ---------------------------------------------------------------------

static void CatalogLog(const std::string& message) { CoreLogAppendLine("INFO", "PORT-CATALOG", "%s", message.c_str()); }

// ---- The active catalog --------------------------------------------------------

static bool ReadWholeFile(const char* path, std::string& text) {
  FILE* f = fopen(path, "rbe");
  if (!f) return false;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  return true;
}

// The cache wins only with a strictly higher version: against a built-in version 1, a cached 1 is
// passed over and a cached 2 is used. If the built-in text fails to parse, builtin stays at
// version 0, so a valid cache, whose version is at least 1, wins.
static PortCatalog LoadActiveCatalog() {
  PortCatalog builtin;
  std::string error;
  if (!PortCatalogParse(PortCatalogEmbeddedJson(), builtin, error))
    CatalogLog("catalogo embutido invalido: " + error);
  std::string text;
  if (ReadWholeFile(kCachePath, text)) {
    PortCatalog cache;
    if (!PortCatalogParse(text, cache, error)) {
      CatalogLog(std::string(kCachePath) + " ignorado: " + error);
    } else if (cache.catalog_version > builtin.catalog_version) {
      CatalogLog("usando catalogo baixado v" + std::to_string(cache.catalog_version) + " (embutido v" +
                 std::to_string(builtin.catalog_version) + "), " + std::to_string(cache.ports.size()) + " ports");
      return cache;
    }
  }
  CatalogLog("usando catalogo embutido v" + std::to_string(builtin.catalog_version) + ", " +
             std::to_string(builtin.ports.size()) + " ports");
  return builtin;
}

// The catalog is loaded once; a test may put a fixture in its place. Catalogs
// replaced by a test stay alive so that pointers handed out keep pointing at
// valid entries.
static std::mutex s_catalog_lock;
static std::unique_ptr<PortCatalog> s_active;
static std::vector<std::unique_ptr<PortCatalog>> s_retired;

PortCatalog& ActiveCatalog() {
  std::lock_guard<std::mutex> lock(s_catalog_lock);
  // Testing and loading under one lock keeps two first callers from loading twice. The reference
  // outlives the lock because the object is kept until the process exits.
  if (!s_active) s_active = std::make_unique<PortCatalog>(LoadActiveCatalog());
  return *s_active;
}

const PortDefinition* FindPortDef(const std::string& id) {
  for (const PortDefinition& def : ActiveCatalog().ports) {
    if (def.id == id) return &def;
  }
  return nullptr;
}

void PortCatalogSetActiveForTest(const PortCatalog& catalog) {
  std::lock_guard<std::mutex> lock(s_catalog_lock);
  if (s_active) s_retired.push_back(std::move(s_active));
  s_active = std::make_unique<PortCatalog>(catalog);
}

void PortCatalogResetForTest() {
  std::lock_guard<std::mutex> lock(s_catalog_lock);
  if (s_active) s_retired.push_back(std::move(s_active));
}

bool PortDumpCatalog(const char* path) {
  if (!path) return false;
  const std::string text = PortCatalogToJson(ActiveCatalog());
  FILE* f = fopen(path, "wbe");
  if (!f) return false;
  const bool written = fwrite(text.data(), 1, text.size(), f) == text.size();
  // Buffered bytes may be written out only at fclose, so its result counts too. It is a separate
  // statement so that a short write still closes the file.
  const bool closed = fclose(f) == 0;
  return written && closed;
}

// ---- Refresh -----------------------------------------------------------------

static bool StoreCache(const std::string& body) {
  std::error_code ec;
  std::filesystem::create_directories("Config", ec);
  const std::string tmp = std::string(kCachePath) + ".tmp";
  FILE* f = fopen(tmp.c_str(), "wbe");
  bool ok = f != nullptr;
  if (f) {
    ok = fwrite(body.data(), 1, body.size(), f) == body.size();
    ok = fclose(f) == 0 && ok;
  }
  // Renaming within one folder swaps the file in a single step, so a reader finds the old cache or
  // the complete new one, not a half-written text.
  ok = ok && rename(tmp.c_str(), kCachePath) == 0;
  if (!ok) remove(tmp.c_str());
  return ok;
}

static void CatalogRefreshWorker(int active_version) {
  std::string body;
  PortCatalog remote;
  std::string error;
  if (!UpdaterHttpGetString(RemoteServiceUrl("port_catalog_url", kRemoteCatalogDefault), body) || body.empty()) {
    CatalogLog("sem acesso ao catalogo online - seguindo com o atual");
  } else if (!PortCatalogParse(body, remote, error)) {
    CatalogLog("catalogo online rejeitado: " + error);
  } else if (remote.catalog_version > active_version) {
    if (StoreCache(body))
      CatalogLog("catalogo v" + std::to_string(remote.catalog_version) +
                 " baixado - vale a partir do proximo inicio");
    else
      CatalogLog("falha ao gravar o catalogo baixado");
  }
  s_active_bg_threads.fetch_sub(1);
}

void PortStartCatalogRefresh() {
  const int version = ActiveCatalog().catalog_version;
  // Counted before the thread exists, so PortShutdown cannot read zero while the worker is
  // starting. The catch below takes the count back when no thread was created.
  s_active_bg_threads.fetch_add(1);
  try {
    std::thread(CatalogRefreshWorker, version).detach();
  } catch (...) {
    s_active_bg_threads.fetch_sub(1);
  }
}

void PortShutdown() {
  // At most 100 waits of 50 ms, about 5 seconds; after that it returns even if a worker is still
  // running.
  for (int i = 0; i < 100 && s_active_bg_threads.load() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}
