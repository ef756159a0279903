// Minimal stand-ins for the updater state the menu's update page reads, until
// the updater is built: nothing is ever checked.
#include "maintenance/updater.h"

int UpdaterGetState() { return 0; }
int UpdaterGetProgress() { return 0; }
void UpdaterCheckAsync(bool) {}
