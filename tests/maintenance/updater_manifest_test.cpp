// The update manifest read by key search and the version comparison.
#include <gtest/gtest.h>

#include <string>

#include "maintenance/updater.h"

namespace {

// Drives the updater's version comparison and its manifest reader with string literals and checks
// the results field by field. The manifest is searched for quoted keys instead of being parsed as
// JSON, so malformed text can still give a usable result; in these rows a parse succeeds exactly
// when some version text is found. The platform name passed in picks which keys fill UpdateInfo,
// and the plain version key is the fallback.
TEST(UpdaterVersion, ComparesComponentsWithoutOverflow) {
  // Missing components count as 0: "0.981.1" beats "0.981" on 1 > 0 in third place. Where both
  // sides start with the very long number, those must compare equal so that the second component
  // decides.
  struct Case {
    const char* current;
    const char* candidate;
    bool newer;
  } const cases[] = {
      {"0.981", "0.981", false},
      {"0.981", "0.982", true},
      {"0.981", "0.981.1", true},
      {"0.981", "1", true},
      {"0.981", "0.99", false},  // 99 < 981
      {"0.981", "0.981.0.0.1", false},  // only the first four positions are compared
      {"0.981", "v-beta", false},  // no digits: 0.0.0.0
      {"0.981", "v1.0-rc2", true},  // "1.02"
      {"0.981", "0.99999999999999999999999999999", true},
      {"0.981", "99999999999999999999999999999999999999.0", true},
      {"99999999999999999999999999999999999999.1", "99999999999999999999999999999999999999.0", false},
      {"99999999999999999999999999999999999999.1", "99999999999999999999999999999999999999.2", true},
      {"0.981", "0.00000000000000000000000000981", false},  // leading zeros: the same 981
      {"0.981", "0..982", true},  // an empty piece gives no component
      {"0.981", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(UpdaterIsNewerVersion(c.current, c.candidate), c.newer) << c.current << " vs " << c.candidate;
}

TEST(UpdaterManifest, ReadsTheLinuxKeys) {
  const std::string json = R"({
  "version": "0.900",
  "title": "Quindral 0.990",
  "release_date": "2026-12-01",
  "notes": "Correcoes",
  "linux_bin_version": "0.990",
  "linux_bin_url": "https://example.invalid/Quindral",
  "linux_bin_size": 1048576,
  "linux_bin_sha256": "ABCDEF",
  "linux_tar_url": "https://example.invalid/q.tar.gz",
  "exe_url": "https://example.invalid/Quindral.exe",
  "force_full_package": true
})";
  UpdateInfo info;
  ASSERT_TRUE(UpdaterParseManifest(json, "linux", info));
  EXPECT_EQ(info.version, "0.990");
  EXPECT_EQ(info.title, "Quindral 0.990");
  EXPECT_EQ(info.release_date, "2026-12-01");
  EXPECT_EQ(info.notes, "Correcoes");
  EXPECT_EQ(info.exe_url, "https://example.invalid/Quindral");
  EXPECT_EQ(info.size, 1048576u);
  EXPECT_EQ(info.sha256, "ABCDEF");
  EXPECT_EQ(info.package_url, "https://example.invalid/q.tar.gz");
  EXPECT_TRUE(info.force_full_package);
  // The same info is filled again, so the Linux values must be replaced: version goes from 0.990
  // to the plain key's 0.900.
  ASSERT_TRUE(UpdaterParseManifest(json, "windows", info));
  EXPECT_EQ(info.version, "0.900");
  EXPECT_EQ(info.exe_url, "https://example.invalid/Quindral.exe");
}

TEST(UpdaterManifest, TableOfOddManifests) {
  struct Case {
    const char* json;
    bool parses;
    const char* version;
    // Quoted digits count as a number, a missing value gives 0, and a number too large for 64 bits
    // stops at 18446744073709551615 instead of wrapping.
    unsigned long long size;
    // The search for true must end at the comma or line break after the value, or the "true" held
    // by notes would switch the flag on.
    bool full;
  } const cases[] = {
      {"", false, "", 0, false},
      {"<html>Not Found</html>", false, "", 0, false},
      {R"({"version": ""})", false, "", 0, false},
      {R"({"version": "0.990"})", true, "0.990", 0, false},
      {R"({"version": "0.990", "linux_bin_size": "1048576"})", true, "0.990", 1048576, false},
      {R"({"version": "0.990", "linux_bin_size": 99999999999999999999999999})", true, "0.990",
       18446744073709551615ull, false},
      {R"({"version": "0.990", "linux_bin_size": })", true, "0.990", 0, false},
      {R"({"version": "0.990", "force_full_package": false, "notes": "true"})", true, "0.990", 0, false},
      {"{\"version\": \"0.990\", \"force_full_package\": false\n\"notes\": \"true\"}", true, "0.990", 0, false},
      {R"({"version": "0.990", "force_full_package": true})", true, "0.990", 0, true},
      {R"({"version": 7, "title": "x"})", true, "title", 0, false},  // a non-string takes the next quoted text
      {R"({"version")", false, "", 0, false},
      {R"({"version": "unterminated)", false, "", 0, false},
      {R"({"version": "0.990", "linux_bin_version": ""})", true, "0.990", 0, false},
  };
  for (const Case& c : cases) {
    UpdateInfo info;
    info.notes = "stale";
    EXPECT_EQ(UpdaterParseManifest(c.json, "linux", info), c.parses) << c.json;
    EXPECT_EQ(info.version, c.version) << c.json;
    EXPECT_EQ(info.size, c.size) << c.json;
    EXPECT_EQ(info.force_full_package, c.full) << c.json;
    // This holds for the rows that fail to parse too, so the reset has to come before any early
    // return.
    EXPECT_NE(info.notes, "stale") << "fields are reset first: " << c.json;
  }
}

TEST(UpdaterManifest, KeySearchDecodesNothing) {
  // The raw string holds a backslash and the letter n, and both come back unchanged as two
  // characters.
  EXPECT_EQ(ExtractJsonString(R"({"notes": "a\nb"})", "notes"), "a\\nb");
  EXPECT_EQ(ExtractJsonString(R"({"notes" : "x"})", "notes"), "x");
  EXPECT_EQ(ExtractJsonString(R"({"other": "x"})", "notes"), "");
}

}  // namespace
