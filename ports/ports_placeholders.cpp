// Minimal stand-ins for native-port services that the shell already calls:
// no port ever runs, and the catalog dump says it is not available.
#include <cstdio>

#include "core/core_runner.h"
#include "ports/port_catalog.h"
#include "ports/port_runner.h"
#include "shell/quindral_math.h"

void PortInit() {}
void PortShutdown() {}
void PortPumpPendingLaunch() {}
bool PortIsRunning() { return false; }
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

// No catalog exists yet and nothing is installed, so the list is empty and a
// launch says the port is not installed.
// A test may list ports through the seam below.
static std::vector<PortGameInfo> s_ports_for_test;
std::vector<PortGameInfo> PortGetAvailableList() { return s_ports_for_test; }
void PortPlaceholderSetListForTest(const std::vector<PortGameInfo>& ports) { s_ports_for_test = ports; }
bool PortLaunch(const std::string&) {
  CoreSetToast(Tr("PORT NAO INSTALADO EM ports/", "PORT NOT INSTALLED IN ports/"), 120);
  return false;
}
