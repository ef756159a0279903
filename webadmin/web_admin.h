// Public interface of the web_admin module.
#pragma once

// Stops the server when it runs (shut-down); otherwise nothing.
void WebAdminShutdown();
