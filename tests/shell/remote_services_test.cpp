// The one switch behind every remote address: the environment variable
// points them all at one host, a setting in "[Remote]" overrides one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "shell/remote_services.h"
#include "support/test_support.h"

namespace {

TEST(RemoteServices, SwitchSettingAndDefault) {
  // The test main points everything at a closed port on 127.0.0.1.
  EXPECT_EQ(RemoteServiceUrl("update_manifest_url", "https://quindral.example/downloads/version.json"),
            "https://127.0.0.1:9/downloads/version.json");
  // An address without a path gets none added, not even a slash.
  EXPECT_EQ(RemoteServiceUrl("x", "https://api.github.com"), "https://127.0.0.1:9");
  setenv("QUINDRAL_REMOTE_HOST", "127.0.0.1:8443", 1);
  // Scheme, host and port are all replaced; only the path and query survive.
  EXPECT_EQ(RemoteServiceUrl("x", "http://a.example:81/p?q=1"), "https://127.0.0.1:8443/p?q=1");
  unsetenv("QUINDRAL_REMOTE_HOST");
  EXPECT_EQ(RemoteServiceUrl("x", "https://quindral.example/api/crash-report"),
            "https://quindral.example/api/crash-report");
  // Written only now, so the checks above run without these settings. The section before
  // "[Remote]" makes the lookup pass over foreign keys.
  ASSERT_TRUE(TestWriteFile("Config/quindral.ini",
                            "[Diagnostics]\ncrash_reporting=1\n[Remote]\ncrash_report_url = https://127.0.0.1:7/c\n"
                            "empty_url=\n"));
  // Puts back the closed port for later tests, and shows that a setting wins even while the switch
  // is on.
  setenv("QUINDRAL_REMOTE_HOST", "127.0.0.1:9", 1);
  EXPECT_EQ(RemoteServiceUrl("crash_report_url", "https://quindral.example/api/crash-report"),
            "https://127.0.0.1:7/c");
  // An empty setting counts as none, so the switch still applies.
  EXPECT_EQ(RemoteServiceUrl("empty_url", "https://quindral.example/e"), "https://127.0.0.1:9/e");
}

TEST(RemoteServices, IniLookupRules) {
  // Blanks around key and value go, a carriage return included, but inner ones stay. The last
  // duplicate wins, and the value starts after the first equals sign. Section names are
  // case-sensitive, and text after the bracket spoils the header.
  struct Case {
    const char* text;
    const char* section;
    const char* key;
    bool found;
    const char* value;
  } const cases[] = {
      {"[A]\nk=v\n", "A", "k", true, "v"},
      {"[A]\n k \t=\t v w \r\n", "A", "k", true, "v w"},
      {"[A]\nk=1\nk=2\n", "A", "k", true, "2"},
      {"[A]\nkk=1\n", "A", "k", false, ""},
      {"[a]\nk=1\n", "A", "k", false, ""},
      {"[A] x\nk=1\n", "A", "k", false, ""},
      {"k=1\n[A]\n", "A", "k", false, ""},
      {"[A]\n;k=1\n#k=2\nk\n", "A", "k", false, ""},
      {"[A]\nk==x=\n", "A", "k", true, "=x="},
      {"[A]\nk=", "A", "k", true, ""},
      {"", "A", "k", false, ""},
  };
  for (const Case& c : cases) {
    std::string value;
    // Only the return value tells an empty setting from a missing one; both leave the string
    // empty.
    EXPECT_EQ(IniFindValue(c.text, c.section, c.key, &value), c.found) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

}  // namespace
