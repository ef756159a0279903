// Minimal stand-in for the administration page until the single-page
// application is built: a page that says where the JSON API lives.
#include "webadmin/web_admin_private.h"

std::string WebAdminPageHtml(const std::string& nonce) {
  (void)nonce;
  return "<!DOCTYPE html>\n<html lang=\"pt-BR\"><head><meta charset=\"utf-8\">"
         "<title>Quindral Web Admin</title></head><body><h1>Quindral Web Admin</h1>"
         "<p>API JSON em /api/ (entre com o PIN mostrado na TV).</p></body></html>\n";
}
