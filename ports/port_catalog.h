// Public interface of the port_catalog module.
#pragma once

#include <string>
#include <vector>

// One native port for lists: its catalog id (or the folder name of an
// installed port outside the catalog), its label, its resolved executable
// (empty when none) and whether it is installed.
struct PortGameInfo {
  std::string id;
  std::string display_name;
  std::string exe;
  bool installed = false;
};

// Starts a detached refresh of the remote catalog (graphical start-up).
void PortStartCatalogRefresh();
// Writes the active catalog as JSON to path; true only when fully written.
bool PortDumpCatalog(const char* path);
// The ports a user can start, in catalog order, then installed folders of
// "ports" outside the catalog; reads the file system on every call.
std::vector<PortGameInfo> PortGetAvailableList();
