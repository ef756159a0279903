// Minimal stand-ins for native-port services that the shell already calls:
// no port ever runs, and the catalog dump says it is not available.
#include <cstdio>

#include "ports/port_catalog.h"
#include "ports/port_runner.h"

void PortInit() {}
void PortShutdown() {}
void PortPumpPendingLaunch() {}
bool PortIsRunning() { return false; }
std::vector<PortGameInfo> PortGetAvailableList() { return {}; }
bool PortInstallOnly(const std::string&, std::string& error) {
  error = "instalacao de ports ainda nao esta disponivel nesta versao";
  return false;
}
bool PortPrepareOnly(const std::string&, std::string& error) {
  error = "preparacao de ports ainda nao esta disponivel nesta versao";
  return false;
}
void PortStartCatalogRefresh() {}
bool PortDumpCatalog(const char* path) {
  printf("[ERROR] [PORTS] --dump-port-catalog ainda nao esta disponivel nesta versao (%s)\n", path ? path : "");
  return false;
}
