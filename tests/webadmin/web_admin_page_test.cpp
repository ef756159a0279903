// The page as served: its nonce matches the policy of the same response and
// sits on its one style and one script element, the markup carries no inline
// handler the policy would block, and the script never builds HTML from text.
#include <regex>
#include <string>

#include "web_fixture.h"

namespace {

// Resumes one character past each hit, so overlapping matches count too: "aa" is found twice in
// "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(WebServerTest, ThePageRunsOnlyItsOwnNoncedScript) {
  const WebTestReply r = Get("/", "");
  ASSERT_EQ(r.status, 200);
  const std::string csp = r.Header("Content-Security-Policy");
  const size_t p = csp.find("'nonce-");
  ASSERT_NE(p, std::string::npos) << csp;
  // Skips the 7 characters of 'nonce- and takes exactly 24; a nonce of another length would fail
  // the two exact tag matches below.
  const std::string nonce = csp.substr(p + 7, 24);
  const std::string& page = r.body;
  EXPECT_EQ(Count(page, "<style"), 1u);
  EXPECT_EQ(Count(page, "<script"), 1u);
  // Together with the bare "<style" count of 1, this proves that the only such element is the one
  // with the nonce.
  EXPECT_EQ(Count(page, "<style nonce=\"" + nonce + "\">"), 1u);
  EXPECT_EQ(Count(page, "<script nonce=\"" + nonce + "\">"), 1u);
  EXPECT_EQ(Count(page, "@NONCE@"), 0u);

  const std::string markup = page.substr(0, page.find("<script"));
  std::smatch m;
  // The leading \s ties the match to the start of an attribute name, so content= passes although
  // it contains "on" followed by letters and an equals sign.
  EXPECT_FALSE(std::regex_search(markup, m, std::regex("\\son[a-z]+\\s*=", std::regex::icase))) << m.str();
  EXPECT_FALSE(std::regex_search(markup, m, std::regex("javascript:", std::regex::icase))) << m.str();
  const std::string script = page.substr(page.find("<script"));
  for (const char* sink : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write", "eval(", "new Function"}) {
    EXPECT_EQ(script.find(sink), std::string::npos) << sink;
  }
}

TEST_F(WebServerTest, ThePageHasItsEightTabsLoginAndLanguage) {
  const std::string page = Get("/", "").body;
  EXPECT_NE(page.find("<html lang=\"pt-BR\">"), std::string::npos);
  EXPECT_NE(page.find("<title>Quindral Studio &bull; Central de Controle LAN</title>"), std::string::npos);
  EXPECT_NE(page.find("content=\"width=device-width,initial-scale=1,maximum-scale=1\""), std::string::npos);
  for (const char* tab : {"tab-dash", "tab-ra", "tab-video", "tab-systems", "tab-roms", "tab-bios", "tab-cloud", "tab-info"}) {
    // The closing quote makes the id match whole, and each panel must pair with exactly one
    // data-tab of the same name.
    EXPECT_EQ(Count(page, std::string("<section class=\"panel\" id=\"") + tab + "\""), 1u) << tab;
    EXPECT_EQ(Count(page, std::string("data-tab=\"") + tab + "\""), 1u) << tab;
  }
  EXPECT_NE(page.find("maxlength=\"4\" placeholder=\"PIN\""), std::string::npos);
  EXPECT_NE(page.find("Autenticação Requerida"), std::string::npos);
  // Compares the raw HTML, so the entity stays &gt; here.
  EXPECT_NE(page.find("Configurações &gt; Web Admin Wi-Fi"), std::string::npos);
}

}  // namespace
