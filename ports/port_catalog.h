// Public interface of the port_catalog module.
#pragma once

// Starts a detached refresh of the remote catalog (graphical start-up).
void PortStartCatalogRefresh();
// Writes the active catalog as JSON to path; true only when fully written.
bool PortDumpCatalog(const char* path);
