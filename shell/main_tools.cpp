// Command-line tools of the entry point over the updater and the native
// ports: "--update", "--list-ports", "--install-port" and "--prepare-port".
// Each runs on the main thread instead of the graphical start and returns the
// process's exit status.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "maintenance/updater.h"
#include "ports/port_catalog.h"
#include "ports/port_runner.h"
#include "shell/app_info.h"
#include "shell/main_private.h"

// Waits while the updater's state is one of the two given, polling every
// 100 ms for at most limit_ms; the state last read.
static UpdaterState WaitWhileState(UpdaterState a, UpdaterState b, int limit_ms) {
  UpdaterState state = UpdaterGetState();
  for (int waited = 0; (state == a || state == b) && waited < limit_ms; waited += 100) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    state = UpdaterGetState();
  }
  return state;
}

static int UpdateFailed() {
  printf("[UPDATE] FALHA: %s\n", UpdaterGetStatusMessage().c_str());
  return 1;
}

static int RunUpdate() {
  printf("[UPDATE] Versao instalada: %s\n", APP_VERSION);
  fflush(stdout);
  UpdaterInit();
  UpdaterCheckAsync(true);
  UpdaterState state = WaitWhileState(UpdaterState::Idle, UpdaterState::Checking, 60000);
  if (state == UpdaterState::UpToDate) {
    printf("[UPDATE] Ja esta na versao mais recente.\n");
    return 0;
  }
  if (state != UpdaterState::UpdateAvailable) return UpdateFailed();

  const UpdateInfo info = UpdaterGetInfo();
  printf("[UPDATE] Nova versao %s: %s\n", info.version.c_str(), info.exe_url.c_str());
  fflush(stdout);
  UpdaterStartDownload();
  state = WaitWhileState(UpdaterState::UpdateAvailable, UpdaterState::Downloading, 900000);
  if (state == UpdaterState::Downloaded && UpdaterApplyDownloaded()) {
    printf("[UPDATE] Atualizado para %s. Abra o Quindral de novo.\n", info.version.c_str());
    return 0;
  }
  return UpdateFailed();
}

int MainToolUpdate(int, char**) {
  const int status = RunUpdate();
  UpdaterShutdown();
  return status;
}

int MainToolListPorts(int, char**) {
  PortInit();
  const std::vector<PortGameInfo> ports = PortGetAvailableList();
  printf("[PORTS] Total: %zu\n", ports.size());
  for (const PortGameInfo& p : ports) {
    printf("  - [%s] %s (installed=%d, exe=%s)\n", p.id.c_str(), p.display_name.c_str(), p.installed ? 1 : 0,
           p.exe.c_str());
  }
  PortShutdown();
  return 0;
}

int MainToolInstallPort(int, char** argv) {
  const std::string id = argv[2] ? argv[2] : "";
  PortInit();
  printf("[INFO] [PORT-INSTALL] Baixando e instalando port: %s ...\n", id.c_str());
  fflush(stdout);
  std::string message;
  const bool ok = PortInstallOnly(id, message);
  printf("[INFO] [PORT-INSTALL] Resultado: %s %s\n", ok ? "SUCESSO" : "FALHA", message.c_str());
  PortShutdown();
  return ok ? 0 : 1;
}

int MainToolPreparePort(int, char** argv) {
  const std::string id = argv[2] ? argv[2] : "";
  PortInit();
  std::string message;
  const bool ok = PortPrepareOnly(id, message);
  printf("[INFO] [PORT-PREPARE] Resultado: %s %s\n", ok ? "SUCESSO" : "FALHA", message.c_str());
  PortShutdown();
  return ok ? 0 : 1;
}
