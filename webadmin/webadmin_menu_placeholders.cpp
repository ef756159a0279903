// Minimal stand-ins for the web administration's start-up until its server
// is built: no PIN is drawn and the table is only kept.
#include "webadmin/web_admin.h"

static WebAdminHooks s_hooks{};

void WebAdminInit() {}
void WebAdminRegisterHooks(const WebAdminHooks& hooks) { s_hooks = hooks; }
