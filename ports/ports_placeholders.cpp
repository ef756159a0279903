// Minimal stand-ins for native-port services that the shell already calls:
// no port ever runs and nothing can be installed.
#include "core/core_runner.h"
#include "ports/port_runner.h"
#include "shell/quindral_math.h"

void PortInit() {}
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

// Nothing can be installed yet, so a launch says the port is not installed.
bool PortLaunch(const std::string&) {
  CoreSetToast(Tr("PORT NAO INSTALADO EM ports/", "PORT NOT INSTALLED IN ports/"), 120);
  return false;
}
