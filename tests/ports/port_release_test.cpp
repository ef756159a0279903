// The installer's reading of release texts and downloads documents, and its
// choice of the Linux build among a release's files.
#include <gtest/gtest.h>

#include "ports/port_install.h"

namespace {

// Gives each file an address made from its name, with no digest and no size, so a test of the
// choice depends on names and their order alone.
std::vector<GhAsset> Assets(const std::vector<std::string>& names) {
  std::vector<GhAsset> out;
  for (const std::string& n : names) out.push_back({n, "https://dl.example/" + n, "", false});
  return out;
}

// ChooseReleaseAsset returns an index, negative when nothing fits. Assets keeps count and order,
// so the index is valid in names too, and a failed comparison prints file names instead of
// numbers.
std::string Chosen(const std::vector<std::string>& names) {
  const int i = ChooseReleaseAsset(Assets(names));
  return i < 0 ? std::string("(none)") : names[(size_t)i];
}

TEST(PortRelease, ParsesNamesAndAddressesOfOneReleaseAndOfAList) {
  // The release has a "name" of its own, "Release 1", which must not end up as a file's name. The
  // second entry puts blanks around its colons, and the first has another member between name and
  // address.
  const std::string one =
      "{\"tag_name\":\"v1\",\"name\":\"Release 1\",\"assets\":[{\"name\":\"a.zip\",\"size\":3,"
      "\"browser_download_url\":\"https://x/a.zip\"},{\"name\" : \"b.tar.gz\", \"browser_download_url\" : "
      "\"https://x/b.tar.gz\"}]}";
  std::vector<GhAsset> a = ParseReleaseAssets(one);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].name, "a.zip");
  EXPECT_EQ(a[0].url, "https://x/a.zip");
  EXPECT_EQ(a[1].name, "b.tar.gz");
  EXPECT_EQ(a[1].url, "https://x/b.tar.gz");
  // A list of releases gives the files of all of them, in order.
  a = ParseReleaseAssets("[" + one + "," + one + "]");
  // Two files from each copy of the release: repeated names and addresses are kept, not merged.
  EXPECT_EQ(a.size(), 4u);
}

TEST(PortRelease, ParsingStopsAtAnIncompleteAddressAndLeavesAMissingNameEmpty) {
  std::vector<GhAsset> a = ParseReleaseAssets("{\"browser_download_url\":\"https://x/a.zip\"}");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].name, "");
  EXPECT_EQ(a[0].url, "https://x/a.zip");
  // An address counts only once its closing quote is read, so a text cut inside it gives no file
  // at all.
  EXPECT_TRUE(ParseReleaseAssets("{\"name\":\"a\",\"browser_download_url\":\"https://x/a").empty());
  EXPECT_TRUE(ParseReleaseAssets("{\"name\":\"a\",\"browser_download_url\"").empty());
  EXPECT_TRUE(ParseReleaseAssets("").empty());
  // An error answer from the service is an object without any address, and reads as an empty list.
  EXPECT_TRUE(ParseReleaseAssets("{\"message\":\"API rate limit exceeded\"}").empty());
}

TEST(PortRelease, EachFileTakesTheDigestOfItsOwnEntry) {
  // 64 digits, half of them letters, so that the upper-case copy really differs. The expected
  // digest is in lower case for both spellings.
  const std::string hex = std::string(32, 'a') + std::string(32, '7');
  std::string upper = hex;
  for (char& c : upper) c = (char)(c == 'a' ? 'A' : c);
  struct Case {
    const char* what;
    std::string members;  // the entry's members besides name and address
    std::string sha256;
    // Tells a missing digest from an unusable one: null or no member leaves it false, while a
    // wrong algorithm, length, digit or type sets it. In both situations sha256 stays empty.
    bool malformed;
  };
  // The non-hexadecimal row has 63 letters and a "g", the right length of 64, so only the check of
  // the digits can refuse it. The row one digit short covers the length.
  const Case cases[] = {
      {"before the address", "\"digest\":\"sha256:" + hex + "\",", hex, false},
      {"upper-case digits", "\"digest\": \"sha256:" + upper + "\",", hex, false},
      {"after the address", "", hex, false},  // see below: appended after the address
      {"null", "\"digest\":null,", "", false},
      {"no member", "\"size\":3,", "", false},
      {"another algorithm", "\"digest\":\"sha512:" + hex + "\",", "", true},
      {"one digit short", "\"digest\":\"sha256:" + hex.substr(1) + "\",", "", true},
      {"not hexadecimal", "\"digest\":\"sha256:" + std::string(63, 'a') + "g\",", "", true},
      {"a number", "\"digest\":7,", "", true},
      {"an object", "\"digest\":{\"sha256\":\"" + hex + "\"},", "", true},
      {"only inside a nested object", "\"uploader\":{\"login\":\"o\",\"digest\":\"sha256:" + hex + "\"},", "", false},
      {"the first of two counts", "\"digest\":\"sha256:" + hex + "\",\"digest\":\"bad\",", hex, false},
      {"a key's text in a value", "\"label\":\"digest\",", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The members column is placed before the address, so this row's digest has to be added
    // separately. The choice goes by the label: if the label in the table is changed, the digest
    // is not added and the row fails.
    const bool after = std::string(c.what) == "after the address";
    const std::string text = "{\"assets\":[{\"name\":\"a.zip\"," + c.members +
                             "\"browser_download_url\":\"https://x/a.zip\"" +
                             (after ? ",\"digest\":\"sha256:" + hex + "\"" : std::string()) +
                             "},{\"name\":\"b.zip\",\"browser_download_url\":\"https://x/b.zip\"}]}";
    const std::vector<GhAsset> a = ParseReleaseAssets(text);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].sha256, c.sha256);
    EXPECT_EQ(a[0].digest_malformed, c.malformed);
    // The second entry has neither digest nor flag, which catches values carried over from the
    // first.
    EXPECT_EQ(a[1].sha256, "") << "the next file gives none";
    EXPECT_FALSE(a[1].digest_malformed);
  }
  // A list cut before its end still gives the digests read so far.
  const std::vector<GhAsset> cut = ParseReleaseAssets(
      "[{\"assets\":[{\"name\":\"a.zip\",\"digest\":\"sha256:" + hex + "\",\"browser_download_url\":\"https://x/a\"");
  // This text ends right after the address's closing quote, with every bracket still open, and
  // that is enough for the file to count.
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].sha256, hex);
}

TEST(PortRelease, EachFileTakesTheSizeOfItsOwnEntry) {
  struct Case {
    const char* what;
    std::string members;  // the entry's members besides name and address
    uint64_t size;
  };
  // Zero stands for an unknown size, and no flag tells a bad number from a missing one. A number
  // must be plain digits up to its end: 1.5 and 1e9 both give 0, not the leading 1.
  const Case cases[] = {
      {"a plain number", "\"size\":1048576,", 1048576},
      {"blanks around it", "\"size\" :  7 ,", 7},
      {"the largest", "\"size\":18446744073709551615,", UINT64_MAX},
      {"past 64 bits", "\"size\":18446744073709551616,", 0},
      {"no member", "\"label\":\"size\",", 0},
      {"a fraction", "\"size\":1.5,", 0},
      {"an exponent", "\"size\":1e9,", 0},
      {"negative", "\"size\":-5,", 0},
      {"a text", "\"size\":\"12\",", 0},
      {"only inside a nested object", "\"uploader\":{\"size\":12},", 0},
      {"the first of two counts", "\"size\":12,\"size\":99,", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = "{\"assets\":[{\"name\":\"a.zip\"," + c.members +
                             "\"browser_download_url\":\"https://x/a.zip\"},"
                             "{\"name\":\"b.zip\",\"browser_download_url\":\"https://x/b.zip\"}]}";
    const std::vector<GhAsset> a = ParseReleaseAssets(text);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].size, c.size);
    EXPECT_EQ(a[1].size, 0u) << "the next file gives none";
  }
}

// A lower rank is better: 0 for x86-64 or no architecture named, 1 for 32-bit x86, 2 for 64-bit
// ARM. Order matters, since "x86_64" also contains "x86". With two names in one file, x86-64 wins
// over ARM, and ARM over plain x86. The rank ignores the platform, so win32 simply gets 1.
TEST(PortRelease, ArchitectureRanks) {
  struct Case {
    const char* name;
    int rank;
  } cases[] = {
      {"game-linux-x86_64.zip", 0}, {"game-x86-64.tar.gz", 0}, {"game.tar.gz", 0},   {"game-arm64.zip", 2},
      {"game-aarch64.zip", 2},      {"game-i686.zip", 1},      {"game-x86.zip", 1},  {"game-32bit.zip", 1},
      {"game-win32.zip", 1},        {"x86_64-arm64.zip", 0},   {"arm64-x86.zip", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(ArchPreferenceRank(c.name), c.rank) << c.name;
}

// A stray empty string in a word list would make its rule match every file name, while an empty
// list matches none.
TEST(PortRelease, ContainsAnyTreatsAnEmptyNeedleAsFound) {
  EXPECT_TRUE(ContainsAny("abc", {"x", "bc"}));
  EXPECT_FALSE(ContainsAny("abc", {"x", "y"}));
  EXPECT_TRUE(ContainsAny("abc", {""}));
  EXPECT_FALSE(ContainsAny("abc", {}));
}

// An archive named .tar.gz passes without a platform in its name, but game.zip needs one. The word
// linux does not save a file with a refused ending or a word such as source or sdk. Flatpak is
// refused as an ending only, so the zip with that word inside its name passes.
TEST(PortRelease, ClassifiesReleaseFiles) {
  struct Case {
    const char* lower_name;
    bool candidate;
  } cases[] = {
      {"game-linux-x86_64.zip", true},      {"game.tar.gz", true},
      {"game.tar.xz", true},                {"game-x86_64.appimage", true},
      {"game-linux", true},                 {"game-linux-x86_64", true},
      {"game-windows.zip", false},          {"game-macos.zip", false},
      {"game-win64.zip", false},            {"game-linux.exe", false},
      {"game-linux.deb", false},            {"game-linux.rpm", false},
      {"game-linux.flatpak", false},        {"checksums-linux.txt", false},
      {"game-linux.sha256", false},         {"game-linux-source.zip", false},
      {"linux-debug-symbols.zip", false},   {"game-linux-sdk.tar.gz", false},
      {"mods.zip", false},                  {"game.zip", false},
      {"game-linux-flatpak-x64.zip", true}, {"game-switch-linux.zip", false},
      {"game-linux.7z", true},              {"game-linux.rar", true},
  };
  for (const Case& c : cases) EXPECT_EQ(ReleaseAssetIsLinuxCandidate(c.lower_name), c.candidate) << c.lower_name;
}

TEST(PortRelease, ChoosesTheBestScoredLinuxBuildEarliestOnATie) {
  EXPECT_EQ(Chosen({"Game-Windows.zip", "Game-Linux-ARM64.zip", "Game-Linux-x86_64.zip", "Game-macOS.zip"}),
            "Game-Linux-x86_64.zip");
  // Both names rank 0, so this pair and its reverse below show that position decides and not the
  // kind of archive.
  EXPECT_EQ(Chosen({"Game.tar.gz", "Game-x86_64.AppImage"}), "Game.tar.gz");
  EXPECT_EQ(Chosen({"Game-x86_64.AppImage", "Game.tar.gz"}), "Game-x86_64.AppImage");
  EXPECT_EQ(Chosen({"Game-Linux-Flatpak-X64.zip", "Game-Linux-X64.zip"}), "Game-Linux-Flatpak-X64.zip");
  // The ranks are 1, 2 and 0, so the last file wins although its name mentions neither Linux nor
  // an architecture.
  EXPECT_EQ(Chosen({"Game-Linux-i686.zip", "Game-Linux-aarch64.zip", "Game.tar.gz"}), "Game.tar.gz");
  // Another architecture lowers a file's standing but does not exclude it: with ranks 2 and 1 the
  // i686 build is chosen.
  EXPECT_EQ(Chosen({"Game-Linux-aarch64.zip", "Game-Linux-i686.zip"}), "Game-Linux-i686.zip");
  EXPECT_EQ(Chosen({"linux-debug-symbols.zip", "Game-Linux-sdk.tar.gz", "mods.zip", "checksums-linux.txt"}),
            "(none)");
  EXPECT_EQ(Chosen({"Game.deb", "Game.rpm", "Game.flatpak"}), "(none)");
  EXPECT_EQ(Chosen({}), "(none)");
}

// The address must be an https text under "linux" inside the "downloads" object. A "linux" member
// beside that object or without it does not count, and escaped slashes come back as plain ones.
TEST(PortRelease, ReadsTheLinuxAddressOfADownloadsDocument) {
  struct Case {
    const char* doc;
    const char* url;  // nullptr: refused
  } cases[] = {
      {"{\"downloads\": {\"windows\": \"https://a/w.zip\", \"linux\": \"https://a/l.tar.gz\"}}", "https://a/l.tar.gz"},
      {"{\"downloads\":{\"linux\":\"https:\\/\\/a\\/b\\/game\"}}", "https://a/b/game"},
      {"{\"downloads\":{\"linux\":\"http://a/l.tar.gz\"}}", nullptr},
      {"{\"downloads\":{\"windows\":\"https://a/w.zip\"},\"linux\":\"https://a/l\"}", nullptr},
      {"{\"linux\":\"https://a/l\"}", nullptr},
      {"{\"downloads\":\"x\"} }", nullptr},
      {"{\"downloads\":{\"linux\":\"https://a/l", nullptr},
      {"{\"downloads\":{\"linux\":5}}", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    // Starts with a leftover value because a refusal must also empty the output, which the
    // comparison with "" checks below.
    std::string url = "stale";
    const bool ok = ParseDownloadsDocument(c.doc, url);
    EXPECT_EQ(ok, c.url != nullptr) << c.doc;
    EXPECT_EQ(url, c.url ? c.url : "") << c.doc;
  }
}

}  // namespace
