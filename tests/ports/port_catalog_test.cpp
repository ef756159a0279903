// The port catalog: its reader's validation and messages, the writer's exact
// layout, the choice between the built-in text and the cache, the dump tool
// and the refresh from a fake project site.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "ports/port_catalog.h"
#include "ports/port_runner.h"
#include "ports/ports_private.h"
#include "support/fake_https.h"
#include "support/test_support.h"

namespace {

// Holds the tests to one rule: the active catalog is state shared by the whole process, so it is
// cleared before and after each test. The catalog is chosen at the first ActiveCatalog or
// FindPortDef after a reset, which is why tests write Config/ports_cache.json before asking for
// it. Paths are relative to the working directory, and the tests count on finding no files there
// from an earlier test.
class PortCatalogTest : public ::testing::Test {
 protected:
  void SetUp() override { PortCatalogResetForTest(); }
  // The shut-down comes before the reset, so that background work gets its chance to end before
  // the state it may use is cleared.
  void TearDown() override {
    PortShutdown();
    PortCatalogResetForTest();
  }
};

// The ports text goes in unescaped between the brackets, so a caller can pass several objects,
// nothing at all or something wrong: Catalog(1, "3") gives {"catalog_version": 1, "ports": [3]}.
std::string Catalog(int version, const std::string& ports) {
  return "{\"catalog_version\": " + std::to_string(version) + ", \"ports\": [" + ports + "]}";
}

// Has the accepted form of a digest, 64 lower-case hex digits. The refused digests below differ
// from it in one respect each: 63 digits, or capital letters.
const std::string kDigest(64, 'a');

// Byte equality ties the built-in text to the writer's own layout. An edit to that text with other
// spacing, another key order or a default value spelled out fails here even though the reader
// accepts it.
TEST_F(PortCatalogTest, BuiltInCatalogReadsAndWritesBackToTheSameBytes) {
  const std::string text = PortCatalogEmbeddedJson();
  PortCatalog catalog;
  std::string error;
  ASSERT_TRUE(PortCatalogParse(text, catalog, error)) << error;
  EXPECT_TRUE(error.empty());
  EXPECT_GE(catalog.catalog_version, 1);
  EXPECT_FALSE(catalog.ports.empty());
  EXPECT_EQ(PortCatalogToJson(catalog), text);
  for (const PortDefinition& def : catalog.ports) {
    // Every built-in entry can be installed from a known repository, and no
    // digest or tag is made up.
    EXPECT_TRUE(PortRepoIsSafe(def.repo)) << def.id;
    EXPECT_TRUE(def.asset_sha256.empty()) << def.id;
  }
}

// The message is compared whole, so its wording and its "port ..." prefix are part of what the
// reader promises.
struct ErrorCase {
  std::string text;
  std::string error;
};

// A message names the port by its id once that was read as text, and by its position counted from
// 1 otherwise. In the table, {"id": 5} as the second entry gives "port #2", while the readable but
// refused id "a b" gives "port 'a b'".
TEST_F(PortCatalogTest, InvalidCatalogsAreRefusedWithTheirMessage) {
  // One character over the longest id allowed; AcceptedEdgeValues holds the other side of the
  // limit with 64.
  const std::string id65(65, 'a');
  // Some refusals are stricter than they look. "a..b" is refused although it climbs nowhere,
  // because two dots in a row are enough. "bin/game" is refused for detached_process, while
  // exe_hint and exe_relpath may hold subfolders. 3e9 is a whole number but too large for a 32-bit
  // int, so it gets the same message as 2.5.
  const ErrorCase cases[] = {
      {"[1, 2]", "a raiz deve ser um objeto"},
      {"{\"catalog_version\": 0, \"ports\": []}", "catalog_version ausente ou invalido"},
      {"{\"ports\": []}", "catalog_version ausente ou invalido"},
      {"{\"catalog_version\": -4, \"ports\": []}", "catalog_version ausente ou invalido"},
      {"{\"catalog_version\": \"2\", \"ports\": []}", "catalogo: 'catalog_version' deve ser inteiro"},
      {"{\"catalog_version\": 1.5, \"ports\": []}", "catalogo: 'catalog_version' deve ser inteiro"},
      {"{\"catalog_version\": 1}", "'ports' ausente ou nao e lista"},
      {"{\"catalog_version\": 1, \"ports\": {}}", "'ports' ausente ou nao e lista"},
      {Catalog(1, "3"), "port #1: deve ser um objeto"},
      {Catalog(1, "{\"display_name\": \"X\"}"), "port #1: id ausente ou com caracteres invalidos"},
      {Catalog(1, "{\"id\": \"ok\", \"display_name\": \"X\"}, {\"id\": 5}"), "port #2: 'id' deve ser texto"},
      {Catalog(1, "{\"id\": \"" + id65 + "\", \"display_name\": \"X\"}"),
       "port '" + id65 + "': id ausente ou com caracteres invalidos"},
      {Catalog(1, "{\"id\": \"a b\", \"display_name\": \"X\"}"), "port 'a b': id ausente ou com caracteres invalidos"},
      {Catalog(1, "{\"id\": \"a.b\", \"display_name\": \"X\"}"), "port 'a.b': id ausente ou com caracteres invalidos"},
      {Catalog(1, "{\"id\": \"x\"}"), "port 'x': display_name ausente"},
      {Catalog(1, "{\"id\": \"x\", \"display_name\": \"X\"}, {\"id\": \"y\", \"display_name\": \"Y\"}, "
                  "{\"id\": \"x\", \"display_name\": \"Z\"}"),
       "port 'x': id duplicado"},
      {Catalog(1, "{\"id\": \"x\", \"display_name\": \"X\", \"exe_hint\": \"/bin/sh\"}"),
       "port 'x': caminho fora da pasta do port"},
      {Catalog(1, "{\"id\": \"x\", \"display_name\": \"X\", \"exe_hint\": \"\\\\game\"}"),
       "port 'x': caminho fora da pasta do port"},
      {Catalog(1, "{\"id\": \"x\", \"display_name\": \"X\", \"exe_hint\": \"C:game.exe\"}"),
       "port 'x': caminho fora da pasta do port"},
      {Catalog(1, "{\"id\": \"x\", \"display_name\": \"X\", \"exe_hint\": \"a..b\"}"),
       "port 'x': caminho fora da pasta do port"},
      {Catalog(1, "{\"id\": \"x\", \"display_name\": \"X\", \"exe_relpath\": \"bin/../../x\"}"),
       "port 'x': caminho fora da pasta do port"},
      {Catalog(1, "{\"id\": \"x\", \"display_name\": \"X\", \"psp_game_dir\": \"..\"}"),
       "port 'x': caminho fora da pasta do port"},
      {Catalog(1, "{\"id\": \"x\", \"display_name\": \"X\", \"setup_done_relpath\": \"/tmp/done\"}"),
       "port 'x': caminho fora da pasta do port"},
      {Catalog(1, "{\"id\": \"x\", \"display_name\": \"X\", \"detached_process\": \"bin/game\"}"),
       "port 'x': caminho fora da pasta do port"},
      {Catalog(1, "{\"id\": \"x\", \"display_name\": \"X\", \"downloads_json_url\": \"http://a/b.json\"}"),
       "port 'x': downloads_json_url precisa ser https://"},
      {Catalog(1, "{\"id\": \"x\", \"display_name\": \"X\", \"asset_sha256\": [\"a\"]}"),
       "port 'x': 'asset_sha256' deve ser objeto {arquivo: sha256}"},
      {Catalog(1, "{\"id\": \"x\", \"display_name\": \"X\", \"asset_sha256\": {\"g.zip\": \"" + std::string(64, 'A') +
                      "\"}}"),
       "port 'x': 'asset_sha256' tem entrada invalida (g.zip)"},
      {Catalog(1, "{\"id\": \"x\", \"display_name\": \"X\", \"asset_sha256\": {\"ok.zip\": \"" + kDigest +
                      "\", \"g.zip\": \"" + std::string(63, 'a') + "\"}}"),
       "port 'x': 'asset_sha256' tem entrada invalida (g.zip)"},
      {Catalog(1, "{\"id\": \"x\", \"display_name\": \"X\", \"asset_sha256\": {\"g.zip\": 5}}"),
       "port 'x': 'asset_sha256' tem entrada invalida (g.zip)"},
      {Catalog(1, "{\"id\": \"x\", \"display_name\": \"X\", \"asset_sha256\": {\"d/g.zip\": \"" + kDigest + "\"}}"),
       "port 'x': 'asset_sha256' tem entrada invalida (d/g.zip)"},
      {Catalog(1, "{\"id\": \"x\", \"display_name\": \"X\", \"asset_sha256\": {\"\": \"" + kDigest + "\"}}"),
       "port 'x': 'asset_sha256' tem entrada invalida ()"},
      {Catalog(1, "{\"id\": \"x\", \"display_name\": \"X\", \"iso_disc_rev\": \"1\"}"),
       "port 'x': 'iso_disc_rev' deve ser inteiro"},
      {Catalog(1, "{\"id\": \"x\", \"display_name\": \"X\", \"iso_disc_rev\": 2.5}"),
       "port 'x': 'iso_disc_rev' deve ser inteiro"},
      {Catalog(1, "{\"id\": \"x\", \"display_name\": \"X\", \"iso_disc_rev\": 3e9}"),
       "port 'x': 'iso_disc_rev' deve ser inteiro"},
      {Catalog(1, "{\"id\": \"x\", \"display_name\": \"X\", \"iso_disc_rev\": null}"),
       "port 'x': 'iso_disc_rev' deve ser inteiro"},
      {Catalog(1, "{\"id\": \"x\", \"display_name\": \"X\", \"needs_rom\": 1}"),
       "port 'x': 'needs_rom' deve ser true/false"},
      {Catalog(1, "{\"id\": \"x\", \"display_name\": \"X\", \"iso_dirs\": \"PSP\"}"),
       "port 'x': 'iso_dirs' deve ser lista"},
      {Catalog(1, "{\"id\": \"x\", \"display_name\": \"X\", \"launch_args\": [\"-a\", 2]}"),
       "port 'x': 'launch_args' so aceita textos"},
      {Catalog(1, "{\"id\": \"x\", \"display_name\": \"X\", \"notes\": null}"), "port 'x': 'notes' deve ser texto"},
      // Repository and tag values go into an address path.
      {Catalog(1, "{\"id\": \"x\", \"display_name\": \"X\", \"repo\": \"owner/name/../../admin\"}"),
       "port 'x': repo invalido"},
      {Catalog(1, "{\"id\": \"x\", \"display_name\": \"X\", \"repo\": \"owner\"}"), "port 'x': repo invalido"},
      {Catalog(1, "{\"id\": \"x\", \"display_name\": \"X\", \"repo\": \"own er/name\"}"), "port 'x': repo invalido"},
      {Catalog(1, "{\"id\": \"x\", \"display_name\": \"X\", \"repo\": \"../name\"}"), "port 'x': repo invalido"},
      {Catalog(1, "{\"id\": \"x\", \"display_name\": \"X\", \"repo\": \"a/b\", \"release_tag\": \"v1/../../x\"}"),
       "port 'x': release_tag invalido"},
      {Catalog(1, "{\"id\": \"x\", \"display_name\": \"X\", \"repo\": \"a/b\", \"release_tag\": \"..\"}"),
       "port 'x': release_tag invalido"},
      {Catalog(1, "{\"id\": \"x\", \"display_name\": \"X\", \"repo\": \"a/b\", \"release_tag\": \"v1\\n\"}"),
       "port 'x': release_tag invalido"},
      {Catalog(1, "{\"id\": \"x\", \"display_name\": \"X\", \"repo\": \"a/b\", \"release_tag\": \"v1?per_page=1\"}"),
       "port 'x': release_tag invalido"},
  };
  // The target starts with values that the table does not use, so a reader that filled it while
  // still checking would be noticed.
  for (const ErrorCase& c : cases) {
    PortCatalog out;
    out.catalog_version = 42;
    out.ports.push_back(PortDefinition{});
    out.ports[0].id = "kept";
    // The old text must be replaced, not added to; the comparison below covers the whole string.
    std::string error = "old";
    EXPECT_FALSE(PortCatalogParse(c.text, out, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    // A refused text leaves the target exactly as it was.
    EXPECT_EQ(out.catalog_version, 42);
    // This one stops the test on failure, since the next line indexes the first port.
    ASSERT_EQ(out.ports.size(), 1u);
    EXPECT_EQ(out.ports[0].id, "kept");
  }
}

// Only the start of the message and the presence of a byte position are fixed; the words between
// them are left open.
TEST_F(PortCatalogTest, BrokenJsonNamesTheParserError) {
  PortCatalog out;
  std::string error;
  EXPECT_FALSE(PortCatalogParse("{\"catalog_version\": 1,", out, error));
  EXPECT_EQ(error.rfind("JSON invalido: ", 0), 0u) << error;
  EXPECT_NE(error.find("(byte "), std::string::npos) << error;
  // Empty text is broken JSON, not a catalog without ports. An empty cache file depends on this to
  // be ignored.
  EXPECT_FALSE(PortCatalogParse("", out, error));
  EXPECT_EQ(error.rfind("JSON invalido: ", 0), 0u) << error;
}

TEST_F(PortCatalogTest, AcceptedEdgeValues) {
  const std::string cases[] = {
      Catalog(1, ""),
      Catalog(1, "{\"id\": \"x\", \"display_name\": \"X\", \"exe_hint\": \"bin/linux/game.x86_64\"}"),
      Catalog(1, "{\"id\": \"x\", \"display_name\": \"X\", \"downloads_json_url\": \"https://\"}"),
      Catalog(1, "{\"id\": \"x\", \"display_name\": \"X\", \"iso_disc_rev\": 2.0}"),
      Catalog(1, "{\"id\": \"A-Z_09\", \"display_name\": \"X\", \"unknown_key\": [1, {}]}"),
      Catalog(1, "{\"id\": \"" + std::string(64, 'b') + "\", \"display_name\": \"X\"}"),
      Catalog(1, "{\"id\": \"x\", \"display_name\": \"X\", \"repo\": \"Some.Owner/some-repo_2\", "
                 "\"release_tag\": \"v1.2.3-beta+4\"}"),
  };
  for (const std::string& text : cases) {
    PortCatalog out;
    // Success must also clear the message, so that a caller who reuses the string does not see an
    // earlier failure.
    std::string error = "old";
    EXPECT_TRUE(PortCatalogParse(text, out, error)) << text << ": " << error;
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(out.catalog_version, 1);
  }
}

// The second display_name is a number, so a reader that let the last one win, or that checked the
// type of both, would refuse this text instead of returning "First".
TEST_F(PortCatalogTest, FirstOccurrenceOfADuplicatedKeyCounts) {
  PortCatalog out;
  std::string error;
  ASSERT_TRUE(PortCatalogParse(Catalog(2, "{\"id\": \"x\", \"display_name\": \"First\", \"display_name\": 5}"), out,
                               error))
      << error;
  EXPECT_EQ(out.catalog_version, 2);
  EXPECT_EQ(out.ports[0].display_name, "First");
  // An absent revision reads as -1, because 0 is a real revision that has to stay distinct from
  // "not given".
  EXPECT_EQ(out.ports[0].iso_disc_rev, -1);
}

// The layout is compared to the byte because the built-in text and the dump tool rest on it. The
// first port has nothing but its two required fields and prints only those.
TEST_F(PortCatalogTest, WriterOmitsDefaultsAndKeepsItsLayout) {
  PortCatalog empty;
  empty.catalog_version = 3;
  // With no ports the brackets still stand on separate lines; there is no short form "[]".
  EXPECT_EQ(PortCatalogToJson(empty), "{\n  \"catalog_version\": 3,\n  \"ports\": [\n  ]\n}\n");

  PortCatalog small;
  small.catalog_version = 1;
  small.ports.push_back(PortDefinition{});
  small.ports[0].id = "a";
  small.ports[0].display_name = "A \"quoted\"";
  small.ports.push_back(PortDefinition{});
  small.ports[1].id = "b";
  small.ports[1].display_name = "B";
  // Zero is written out, since the default that gets omitted is -1.
  small.ports[1].iso_disc_rev = 0;
  // The digests are a list of pairs, not a map: two entries with the same file name both survive,
  // in the order given.
  small.ports[1].asset_sha256 = {{"g.zip", kDigest}, {"g.zip", std::string(64, 'b')}};
  small.ports[1].notes = "n";
  EXPECT_EQ(PortCatalogToJson(small),
            "{\n  \"catalog_version\": 1,\n  \"ports\": [\n"
            "    {\n      \"id\": \"a\",\n      \"display_name\": \"A \\\"quoted\\\"\"\n    },\n"
            "    {\n      \"id\": \"b\",\n      \"display_name\": \"B\",\n      \"iso_disc_rev\": 0,\n"
            "      \"asset_sha256\": {\n        \"g.zip\": \"" +
                kDigest + "\",\n        \"g.zip\": \"" + std::string(64, 'b') +
                "\"\n      },\n      \"notes\": \"n\"\n    }\n  ]\n}\n");
}

// Writes, reads and writes again. A field that the reader drops or misreads changes the second
// text. A field that the writer leaves out would be missing from both texts, which is what the
// direct comparisons with the original are for. A new field should be set here and compared as
// well.
TEST_F(PortCatalogTest, EveryFieldSurvivesAWriteAndARead) {
  PortCatalog c;
  c.catalog_version = 9;
  PortDefinition d;
  d.id = "Full";
  d.display_name = "Full Port";
  d.repo = "o/r";
  d.exe_hint = "Game.exe";
  d.needs_rom = true;
  d.rom_keywords = {"mario", "kart"};
  d.has_linux_build = d.has_macos_build = true;
  d.exe_relpath = "bin/game";
  d.launch_args = {"--iso", "{iso}", "{rom}"};
  d.console_log_relpath = "log.txt";
  d.x360_game_dir = "game";
  d.iso_keywords = {"black"};
  d.iso_dirs = {"Xbox"};
  d.iso_exts = {".iso", ".chd"};
  d.iso_disc_id = "GALE01";
  d.iso_disc_rev = 2;
  d.iso_disc_label = "Disc 1 (USA)";
  d.hidden = true;
  d.downloads_json_url = "https://example.invalid/d.json";
  d.rom_exclude_keywords = {"2"};
  d.iso_keywords_whole_word = true;
  d.psp_game_dir = "psp";
  d.release_tag = "v1.0";
  d.asset_sha256 = {{"Game-Linux.zip", kDigest}};
  d.setup_relpath = "setup";
  d.setup_args = {"{iso}"};
  d.setup_done_relpath = "done.txt";
  d.detached_process = "game.bin";
  // The tab must be escaped in JSON, and the last two bytes are one accented letter in UTF-8; both
  // have to come back unchanged.
  d.notes = "tab\tand \xc3\xa9";
  c.ports.push_back(d);
  const std::string text = PortCatalogToJson(c);
  PortCatalog back;
  std::string error;
  ASSERT_TRUE(PortCatalogParse(text, back, error)) << error << "\n" << text;
  EXPECT_EQ(PortCatalogToJson(back), text);
  const PortDefinition& b = back.ports.at(0);
  EXPECT_EQ(b.launch_args, d.launch_args);
  EXPECT_EQ(b.asset_sha256, d.asset_sha256);
  EXPECT_EQ(b.iso_disc_rev, 2);
  EXPECT_TRUE(b.iso_keywords_whole_word);
  EXPECT_EQ(b.notes, d.notes);
  // The writer's order puts the digests just before the notes.
  EXPECT_LT(text.find("\"detached_process\""), text.find("\"asset_sha256\""));
  EXPECT_LT(text.find("\"asset_sha256\""), text.find("\"notes\""));
}

// The id works as a marker: if FindPortDef knows it, the cached or fetched catalog is the active
// one.
std::string CacheCatalog(int version, const char* id) {
  return Catalog(version, std::string("{\"id\": \"") + id + "\", \"display_name\": \"Cached\", \"has_linux_build\": true}");
}

// Taken from the built-in text at run time, so the tests around it stay right when that catalog's
// version is raised.
int BuiltInVersion() {
  PortCatalog c;
  std::string e;
  PortCatalogParse(PortCatalogEmbeddedJson(), c, e);
  return c.catalog_version;
}

// A high version number does not help a cache with an invalid entry: the text has to pass the
// reader before its version counts. The log line carries the reader's own message.
TEST_F(PortCatalogTest, CorruptCacheIsIgnoredWithALogLine) {
  ASSERT_TRUE(TestWriteFile("Config/ports_cache.json", "{\"catalog_version\": 99, \"ports\": [3]}"));
  EXPECT_EQ(ActiveCatalog().catalog_version, BuiltInVersion());
  const std::string log = TestReadFile("quindral.log");
  EXPECT_NE(log.find("[INFO] [PORT-CATALOG] Config/ports_cache.json ignorado: port #1: deve ser um objeto\n"),
            std::string::npos)
      << log;
  // The second log line tells which catalog was taken after the refusal, with its version and
  // number of ports.
  EXPECT_NE(log.find("[INFO] [PORT-CATALOG] usando catalogo embutido v" + std::to_string(BuiltInVersion()) + ", " +
                     std::to_string(ActiveCatalog().ports.size()) + " ports\n"),
            std::string::npos)
      << log;
  // The cache is neither deleted nor repaired.
  EXPECT_EQ(TestReadFile("Config/ports_cache.json"), "{\"catalog_version\": 99, \"ports\": [3]}");
}

// A file of zero bytes still counts as a cache and goes through the reader, hence the JSON error
// in the log.
TEST_F(PortCatalogTest, EmptyCacheIsIgnored) {
  ASSERT_TRUE(TestWriteFile("Config/ports_cache.json", ""));
  EXPECT_EQ(ActiveCatalog().catalog_version, BuiltInVersion());
  EXPECT_NE(TestReadFile("quindral.log").find("Config/ports_cache.json ignorado: JSON invalido: "), std::string::npos);
}

// The cache has to be strictly newer. With built-in version v, a cache of version v is passed over
// and one of v + 1 is used.
TEST_F(PortCatalogTest, OnlyANewerCacheReplacesTheBuiltInCatalog) {
  const int v = BuiltInVersion();
  ASSERT_TRUE(TestWriteFile("Config/ports_cache.json", CacheCatalog(v, "SameVersion")));
  EXPECT_EQ(FindPortDef("SameVersion"), nullptr);
  // "baixado" means downloaded and belongs to the line logged when the cache is taken.
  EXPECT_EQ(TestReadFile("quindral.log").find("baixado"), std::string::npos);

  // Without this reset the choice made by the first lookup would stand and the new file would not
  // be read.
  PortCatalogResetForTest();
  ASSERT_TRUE(TestWriteFile("Config/ports_cache.json", CacheCatalog(v + 1, "Newer")));
  const PortDefinition* def = FindPortDef("Newer");
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->display_name, "Cached");
  EXPECT_EQ(ActiveCatalog().catalog_version, v + 1);
  EXPECT_NE(TestReadFile("quindral.log")
                .find("[INFO] [PORT-CATALOG] usando catalogo baixado v" + std::to_string(v + 1) + " (embutido v" +
                      std::to_string(v) + "), 1 ports\n"),
            std::string::npos);
  EXPECT_EQ(FindPortDef("newer"), nullptr);  // ids compare case-sensitively
}

// A null path and a missing folder are both plain failures; the dump does not create folders.
TEST_F(PortCatalogTest, DumpWritesTheActiveCatalog) {
  EXPECT_FALSE(PortDumpCatalog(nullptr));
  EXPECT_FALSE(PortDumpCatalog("no-such-folder/catalog.json"));
  ASSERT_TRUE(PortDumpCatalog("catalog.json"));
  // No cache was written here, so the active catalog is the built-in one and the dump must match
  // its text exactly.
  EXPECT_EQ(TestReadFile("catalog.json"), PortCatalogEmbeddedJson());
  // A full disk is a failure, not a short file reported as written.
  TestFileSizeLimit limit(100);
  EXPECT_FALSE(PortDumpCatalog("small.json"));
}

// Runs the real program from the command line, where success and failure show as the exit status.
TEST_F(PortCatalogTest, DumpToolOfTheProgram) {
  const std::string exe = TestWorkDir() + "/Quindral";
  // The copy puts the program into the same folder as the Config directory written next.
  std::filesystem::copy_file(TestExePath(), exe);
  // Being newer, the cache becomes the active catalog. Finding its port in the dump shows that the
  // tool writes the active catalog and not simply the built-in text.
  ASSERT_TRUE(TestWriteFile("Config/ports_cache.json", CacheCatalog(BuiltInVersion() + 5, "FromCache")));
  std::string out;
  EXPECT_EQ(TestRunCommand("'" + exe + "' --dump-port-catalog dumped.json", &out), 0) << out;
  PortCatalog dumped;
  std::string error;
  ASSERT_TRUE(PortCatalogParse(TestReadFile("dumped.json"), dumped, error)) << error;
  ASSERT_EQ(dumped.ports.size(), 1u);
  EXPECT_EQ(dumped.ports[0].id, "FromCache");
  // A dump that could not be written must give a nonzero status, or a calling script would take it
  // for done.
  EXPECT_NE(TestRunCommand("'" + exe + "' --dump-port-catalog missing/dir/x.json", &out), 0);
}

// ---- Refresh from the project's site -------------------------------------------

class PortCatalogRefreshTest : public PortCatalogTest {
 protected:
  // The base set-up has to run first: it resets the catalog and would throw away the one made
  // active here. That one has version 6 and no ports, so a remote version 7 is newer, while 6 and
  // 2 are not.
  void SetUp() override {
    PortCatalogTest::SetUp();
    // A fatal failure in SetUp makes the test framework skip the test body, so nothing runs
    // without a working server.
    ASSERT_TRUE(server_.ok());
    // Must come before a refresh is started, so that the fetch goes to the fake server and not to
    // the real site.
    server_.PointRemoteServicesHere();
    PortCatalog active;
    active.catalog_version = 6;
    PortCatalogSetActiveForTest(active);
  }
  // Starts the fetch, waits until no background thread is counted and then shuts down, so that the
  // files and the log can be examined without a race.
  void Refresh() {
    PortStartCatalogRefresh();
    // The fetch ends when it ends; the shut-down waits for it only a bounded
    // while, which a loaded machine may outlast.
    EXPECT_TRUE(TestWaitFor([] { return s_active_bg_threads.load() == 0; }, 60000, 20));
    PortShutdown();
    EXPECT_EQ(s_active_bg_threads.load(), 0);
  }
  // As a member it is built before SetUp and destroyed after TearDown, so it outlives the
  // shut-down of the thread that talks to it.
  FakeHttpsServer server_;
};

// A fetched catalog is stored but not put to use: the version in force stays 6 until the next
// start, so definitions do not change under a running program.
TEST_F(PortCatalogRefreshTest, ValidNewerCatalogBecomesTheCacheForTheNextStart) {
  // This text is on one line, unlike the writer's layout, and has an extra line break at the end.
  // Equality below therefore shows that the fetched bytes were stored, not a catalog written out
  // again.
  const std::string body = CacheCatalog(7, "Remote") + "\n";
  server_.Route("GET", "/downloads/ports.json", 200, body);
  // Whatever is already in the cache is replaced, even when it is not a catalog.
  ASSERT_TRUE(TestWriteFile("Config/ports_cache.json", "old"));
  Refresh();
  EXPECT_EQ(TestReadFile("Config/ports_cache.json"), body);  // byte for byte as fetched
  // The new text goes to a temporary name first; after success nothing may be left under that
  // name.
  EXPECT_FALSE(std::filesystem::exists("Config/ports_cache.json.tmp"));
  EXPECT_NE(TestReadFile("quindral.log")
                .find("[INFO] [PORT-CATALOG] catalogo v7 baixado - vale a partir do proximo inicio\n"),
            std::string::npos);
  // The running catalog does not change.
  EXPECT_EQ(ActiveCatalog().catalog_version, 6);
  EXPECT_EQ(FindPortDef("Remote"), nullptr);
  const auto requests = server_.Requests();
  // One refresh makes exactly one request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/downloads/ports.json");
}

// Two kinds of refusal: an invalid text is logged with the reader's message, even with version 9
// against the active 6, while a valid catalog of the same or an older version is the normal state
// of things and passes without a word.
TEST_F(PortCatalogRefreshTest, InvalidOrOlderRemoteCatalogIsNotStored) {
  struct Case {
    std::string body;
    // The start of the expected message, or empty when nothing at all may be logged.
    std::string log;
  };
  const Case cases[] = {
      {Catalog(9, "{\"id\": \"x\"}"), "catalogo online rejeitado: port 'x': display_name ausente"},
      {"<html>", "catalogo online rejeitado: JSON invalido: "},
      {CacheCatalog(6, "Same"), ""},
      {CacheCatalog(2, "Older"), ""},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(TestWriteFile("Config/ports_cache.json", "previous"));
    // Each case needs a fresh log: a line left by the case before could satisfy the search or
    // spoil the check for silence.
    std::filesystem::remove("quindral.log");
    server_.Route("GET", "/downloads/ports.json", 200, c.body);
    // Each call ends with a shut-down, so from the second case on a refresh is started after one.
    // The second case expects a log line and would fail if that start did nothing.
    Refresh();
    EXPECT_EQ(TestReadFile("Config/ports_cache.json"), "previous") << c.body;
    const std::string log = TestReadFile("quindral.log");
    if (c.log.empty())
      EXPECT_EQ(log, "") << c.body;
    else
      EXPECT_NE(log.find("[INFO] [PORT-CATALOG] " + c.log), std::string::npos) << log;
  }
}

// An error status counts the same as no connection: the body "missing" is not handed to the
// reader, and no cache file appears.
TEST_F(PortCatalogRefreshTest, UnreachableSiteOnlyLogs) {
  server_.Route("GET", "/downloads/ports.json", 404, "missing");
  Refresh();
  EXPECT_FALSE(std::filesystem::exists("Config/ports_cache.json"));
  EXPECT_NE(TestReadFile("quindral.log")
                .find("[INFO] [PORT-CATALOG] sem acesso ao catalogo online - seguindo com o atual\n"),
            std::string::npos);
}

// The folder in the way has a child, so a plain remove cannot clear it either. The write fails
// before the old cache is touched, and the user keeps "previous".
TEST_F(PortCatalogRefreshTest, FailedCacheWriteKeepsTheOldCacheAndNoTemporaryFile) {
  server_.Route("GET", "/downloads/ports.json", 200, CacheCatalog(8, "Remote"));
  ASSERT_TRUE(TestWriteFile("Config/ports_cache.json", "previous"));
  // The temporary name is taken by a folder, so it cannot be opened.
  std::filesystem::create_directories("Config/ports_cache.json.tmp/x");
  Refresh();
  EXPECT_EQ(TestReadFile("Config/ports_cache.json"), "previous");
  EXPECT_NE(TestReadFile("quindral.log").find("[INFO] [PORT-CATALOG] falha ao gravar o catalogo baixado\n"),
            std::string::npos);
}

// Only the other address has an answer set up, so version 11 can reach the cache only if the
// setting was followed.
TEST_F(PortCatalogRefreshTest, TheAddressIsASetting) {
  server_.Route("GET", "/elsewhere/catalog.json", 200, CacheCatalog(11, "Remote"));
  // The file is written after the set-up has run, so the address must be read when the refresh
  // needs it.
  ASSERT_TRUE(TestWriteFile("Config/quindral.ini",
                            "[Remote]\nport_catalog_url=" + server_.Url("/elsewhere/catalog.json") + "\n"));
  Refresh();
  EXPECT_NE(TestReadFile("Config/ports_cache.json").find("\"catalog_version\": 11"), std::string::npos);
}

}  // namespace
