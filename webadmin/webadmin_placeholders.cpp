// Minimal stand-in for the web administration service that the shell already
// calls; no server exists until the web administration is built.
#include "webadmin/web_admin.h"

void WebAdminShutdown() {}
