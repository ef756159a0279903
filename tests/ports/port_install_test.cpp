// Installing ports against a fake code host and download server on
// 127.0.0.1 (HTTPS with the test CA): the release lookup, the choice of the
// Linux build, the SHA-256 check, the download's bounds, unpacking and
// flattening, the installing marker, the user's files and the failure texts.
// Small disks and a second file system are tmpfs mounts of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <thread>
#include <utility>

#include "menu/menu.h"
#include "ports/port_install.h"
#include "ports/port_runner.h"
#include "ports/ports_private.h"
#include "support/fake_https.h"
#include "support/net_namespace.h"
#include "tests/ports/port_test_program.h"

// Packs a small program, serves it, names it in a release answer and calls DownloadAndInstall,
// then compares ports/Game, the cache folder, the error text and quindral.log with what is
// expected. The path under test runs from release lookup and asset choice through download, digest
// check and unpacking in cache to the move into ports/Game. The fixture holds one server and one
// port definition, which a test adjusts before the call. The definition is passed directly, except
// to PortInstallOnly, which takes an id and needs UseCatalog first. Two tests mount a tmpfs over
// ports or cache, hence the declaration at file scope.
QUINDRAL_TEST_PROGRAM_USES_PRIVATE_MOUNTS();

namespace fs = std::filesystem;

namespace {

// The API paths routed below repeat this value, as in /repos/owner/game/releases/latest, so both
// have to change together.
const char kRepo[] = "owner/game";

// GoogleTest makes a new object for each test, so the routes, the recorded requests and any change
// to entry_ stay within one test.
class PortInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test installs anything
    // without a working server.
    ASSERT_TRUE(server_.ok());
    // Has to come before the first install call, so that release lookups go to this server.
    server_.PointRemoteServicesHere();
    ASSERT_FALSE(PortTestProgramPath().empty()) << "the test program did not compile";
    entry_.id = "Game";
    entry_.display_name = "Game";
    // No tag and no pinned digests are set here, so a test that adds nothing asks for the latest
    // release.
    entry_.repo = kRepo;
    entry_.has_linux_build = true;
  }
  void TearDown() override {
    PortCatalogResetForTest();
    // The language is shared by the whole process. One test switches to English, while the others
    // compare Portuguese texts.
    MenuSetLanguage(0);
  }

  // A package holding the test program as "game" (in a top folder when
  // top is not empty) and a readme; its path.
  std::string MakePackage(const std::string& name, const std::string& top, const std::string& marker = "new") {
    // The package name is part of both paths, so two packages in one test do not mix. With an
    // empty top, game and readme.txt lie at the root of the archive; marker later tells new files
    // from old ones.
    const std::string src = TestWorkDir() + "/pkgsrc-" + name;
    const std::string inner = top.empty() ? src : src + "/" + top;
    fs::create_directories(inner);
    fs::copy_file(PortTestProgramPath(), inner + "/game", fs::copy_options::overwrite_existing);
    TestWriteFile(inner + "/readme.txt", marker);
    const std::string archive = TestWorkDir() + "/served-" + name;
    // ASSERT macros cannot be used in a function that returns a value, so a failed pack is only
    // recorded here.
    EXPECT_TRUE(PortTestPack(archive, src));
    return archive;
  }
  // Serves file at /dl/<name> and lists it (with others) in the release of
  // the given API path.
  std::string Serve(const std::string& name, const std::string& file) {
    // Route and release listing are tied by name alone, as RouteRelease builds the same /dl/<name>
    // address. Tests serve a name again to replace the earlier file.
    server_.RouteFile("GET", "/dl/" + name, 200, file);
    return server_.Url("/dl/" + name);
  }
  // Lists the names without serving them. A listed asset that had no Serve call answers 404 when
  // fetched, which some tests want.
  void RouteRelease(const std::string& api_path, const std::vector<std::string>& names) {
    std::vector<std::pair<std::string, std::string>> assets;
    for (const std::string& n : names) assets.emplace_back(n, server_.Url("/dl/" + n));
    server_.Route("GET", api_path, 200, FakeGithubReleaseJson("v1.0", assets));
  }
  // Adds 1 for each request whose path is exactly equal, so a repeated or unwanted fetch shows up
  // in the count.
  int CountRequests(const std::string& path) {
    int n = 0;
    for (const FakeHttpsRequest& r : server_.Requests()) n += r.path == path;
    return n;
  }
  // Stores a copy of entry_ as it is now; later changes to entry_ do not reach the catalog.
  void UseCatalog() {
    PortCatalog catalog;
    catalog.catalog_version = 1;
    catalog.ports.push_back(entry_);
    PortCatalogSetActiveForTest(catalog);
  }

  FakeHttpsServer server_;
  PortDefinition entry_;
};

TEST_F(PortInstallTest, PinnedReleaseInstallsTheLinuxPackageLiftedOutOfItsFolder) {
  const std::string zip = MakePackage("Game-Linux-x86_64.zip", "Game-1.0");
  Serve("Game-Linux-x86_64.zip", zip);
  RouteRelease("/repos/owner/game/releases/tags/v1.0",
               {"Game-Windows.zip", "Game-Linux-ARM64.zip", "Game-Linux-x86_64.zip", "Game-macOS.zip"});
  entry_.release_tag = "v1.0";
  // The Windows pin can match nothing served here, so the install succeeds only if the digest is
  // looked up by the name of the chosen file.
  entry_.asset_sha256 = {{"Game-Windows.zip", std::string(64, 'a')}, {"Game-Linux-x86_64.zip", PortTestSha256(zip)}};

  std::string error = "stale";
  ASSERT_TRUE(DownloadAndInstall(entry_, error)) << error;
  EXPECT_EQ(error, "stale");  // only failures write the text
  EXPECT_TRUE(fs::is_regular_file("ports/Game/game"));
  EXPECT_EQ(TestReadFile("ports/Game/readme.txt"), "new");
  EXPECT_FALSE(fs::exists("ports/Game/Game-1.0"));
  EXPECT_FALSE(PortInstallIncomplete("ports/Game"));
  EXPECT_EQ(ResolvePortExe(&entry_, "ports/Game"), "ports/Game/game");
  // The package is gone from the cache and nothing else was fetched.
  EXPECT_TRUE(fs::is_empty("cache"));
  EXPECT_EQ(CountRequests("/repos/owner/game/releases/tags/v1.0"), 1);
  EXPECT_EQ(CountRequests("/dl/Game-Linux-x86_64.zip"), 1);
  EXPECT_EQ(server_.Requests().size(), 2u);
}

// Installs an old version first, so that the test can tell "nothing was installed" from "the old
// files were damaged or removed".
TEST_F(PortInstallTest, DigestMismatchInstallsNothingAndKeepsTheOldVersion) {
  fs::create_directories("ports/Game");
  fs::copy_file(PortTestProgramPath(), "ports/Game/game");
  TestWriteFile("ports/Game/readme.txt", "old");
  const std::string zip = MakePackage("Game-Linux-x86_64.zip", "");
  Serve("Game-Linux-x86_64.zip", zip);
  RouteRelease("/repos/owner/game/releases/tags/v2.0", {"Game-Linux-x86_64.zip"});
  entry_.release_tag = "v2.0";
  entry_.asset_sha256 = {{"Game-Linux-x86_64.zip", std::string(64, '0')}};

  std::string error;
  EXPECT_FALSE(DownloadAndInstall(entry_, error));
  EXPECT_EQ(error, "arquivo baixado nao confere com o catalogo (SHA-256) - nada foi instalado");
  EXPECT_EQ(TestReadFile("ports/Game/readme.txt"), "old");
  // The marker must not appear either: the digest is checked before the port folder is touched,
  // and a marked folder would be installed again by PortInstallOnly.
  EXPECT_FALSE(PortInstallIncomplete("ports/Game"));
  EXPECT_TRUE(fs::is_empty("cache"));  // the download was deleted

  // A single file failing its check does not replace the installed one.
  TestWriteFile(TestWorkDir() + "/bare", "not the pinned file");
  Serve("game-linux", TestWorkDir() + "/bare");
  // A bare file has no unpacking step that could stop it on the way into the port folder, so the
  // check before replacing game-linux needs a case of its own.
  RouteRelease("/repos/owner/game/releases/tags/v2.0", {"game-linux"});
  entry_.asset_sha256 = {{"game-linux", std::string(64, '0')}};
  fs::copy_file(PortTestProgramPath(), "ports/Game/game-linux");
  EXPECT_FALSE(DownloadAndInstall(entry_, error));
  EXPECT_EQ(TestReadFile("ports/Game/game-linux"), TestReadFile(PortTestProgramPath()));
}

// Three fates in one install: saves is not in the package and stays, readme.txt is in both and is
// replaced, and data is a link where the package has a folder, so the link gives way.
TEST_F(PortInstallTest, TheUsersFilesSurviveAndTheNewFilesReplaceTheOld) {
  fs::create_directories("ports/Game/saves");
  TestWriteFile("ports/Game/saves/slot1.sav", "progress");
  TestWriteFile("ports/Game/readme.txt", "old");
  // A link the user (or an old version) left must be replaced, not written
  // through.
  fs::create_directories(TestWorkDir() + "/outside");
  fs::create_directory_symlink(TestWorkDir() + "/outside", "ports/Game/data");
  const std::string src = TestWorkDir() + "/pkgsrc";
  fs::create_directories(src + "/Game/data");
  fs::copy_file(PortTestProgramPath(), src + "/Game/game");
  TestWriteFile(src + "/Game/readme.txt", "new");
  TestWriteFile(src + "/Game/data/level.dat", "level");
  ASSERT_TRUE(PortTestPack(TestWorkDir() + "/pkg.tar.gz", src));
  // The installer sees the asset name, not the name of the file on disk. "game-1.0.tar.gz" names
  // no system at all and is still accepted as the build to install.
  Serve("game-1.0.tar.gz", TestWorkDir() + "/pkg.tar.gz");
  RouteRelease("/repos/owner/game/releases/latest", {"game-1.0.tar.gz"});

  std::string error;
  ASSERT_TRUE(DownloadAndInstall(entry_, error)) << error;
  EXPECT_EQ(TestReadFile("ports/Game/saves/slot1.sav"), "progress");
  EXPECT_EQ(TestReadFile("ports/Game/readme.txt"), "new");
  EXPECT_EQ(TestReadFile("ports/Game/data/level.dat"), "level");
  EXPECT_FALSE(fs::is_symlink("ports/Game/data"));
  // Had level.dat been unpacked through the old link, it would lie here.
  EXPECT_TRUE(fs::is_empty(TestWorkDir() + "/outside"));
}

TEST_F(PortInstallTest, WithoutATagTheLatestReleaseThenTheFirstOfTheListIsUsed) {
  const std::string zip = MakePackage("Game-Linux.zip", "");
  Serve("Game-Linux.zip", zip);
  // No latest release (404): the list's first release counts, not the second.
  const std::string list = "[" + FakeGithubReleaseJson("v2", {{"Game-Linux.zip", server_.Url("/dl/Game-Linux.zip")}}) +
                           "," + FakeGithubReleaseJson("v1", {{"Old-Linux.zip", server_.Url("/dl/Old-Linux.zip")}}) +
                           "]";
  // Only the list is routed. The latest release is asked for first and not found, as its count of
  // one request shows.
  server_.Route("GET", "/repos/owner/game/releases", 200, list);
  std::string error;
  ASSERT_TRUE(DownloadAndInstall(entry_, error)) << error;
  EXPECT_EQ(CountRequests("/repos/owner/game/releases/latest"), 1);
  EXPECT_EQ(CountRequests("/dl/Game-Linux.zip"), 1);
  EXPECT_EQ(CountRequests("/dl/Old-Linux.zip"), 0);
  // The log names the digest of a file the catalog does not pin.
  EXPECT_NE(TestReadFile("quindral.log").find(PortTestSha256(zip)), std::string::npos);
}

TEST_F(PortInstallTest, FailuresGiveTheirTexts) {
  // One situation with the exact text it must give. Rows with an empty api_path get no release
  // answer from their server at all.
  struct Case {
    const char* what;
    std::string tag;
    std::vector<std::pair<std::string, std::string>> pins;
    std::string api_path;  // empty: no release answers
    std::string release;
    const char* error;
  };
  // Writes addresses of server_, because the server of a row does not exist yet when the table is
  // built; the loop rewrites them.
  const auto rel = [&](std::vector<std::string> names) {
    std::vector<std::pair<std::string, std::string>> a;
    for (const std::string& n : names) a.emplace_back(n, server_.Url("/dl/" + n));
    return FakeGithubReleaseJson("v1", a);
  };
  // The value is of no account: the row that uses it has to fail when the asset is chosen. Its
  // only pinned file is for Windows and its Linux file is not pinned, so no candidate is left.
  const std::string digest(64, 'b');
  const Case cases[] = {
      {"tag not found", "v9", {}, "", "", "versao do catalogo nao encontrada no GitHub: v9"},
      {"tag without files", "v9", {}, "/repos/owner/game/releases/tags/v9", rel({}),
       "versao do catalogo nao encontrada no GitHub: v9"},
      {"nothing reachable", "", {}, "", "", "falha ao consultar o GitHub"},
      {"rate limit", "", {}, "/repos/owner/game/releases/latest",
       "{\"message\":\"API rate limit exceeded for 127.0.0.1.\"}",
       "limite de requisicoes da API do GitHub atingido (tente mais tarde)"},
      {"no linux build", "", {}, "/repos/owner/game/releases/latest", rel({"Game-Windows.zip", "Game.deb"}),
       "nenhum build Linux na release deste port"},
      {"only the windows file pinned", "", {{"Game-Windows.zip", digest}}, "/repos/owner/game/releases/latest",
       rel({"Game-Windows.zip", "Game-Linux.zip"}), "nenhum build Linux na release deste port"},
      {"installer appimage", "", {}, "/repos/owner/game/releases/latest", rel({"Game-Setup-x86_64.AppImage"}),
       "release so oferece instalador, sem suporte"},
      {"download missing", "", {}, "/repos/owner/game/releases/latest", rel({"Game-Linux.zip"}),
       "falha no download"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new server for each row, so that a route from an earlier row cannot answer where a 404 is
    // expected.
    FakeHttpsServer server;
    ASSERT_TRUE(server.ok());
    server.PointRemoteServicesHere();
    // The loop below replaces each occurrence until none is left. It ends because both servers are
    // alive at once and so cannot share a host and port.
    std::string body = c.release;
    // The release lists addresses of the test's main server; point them here.
    for (size_t at; (at = body.find(server_.HostPort())) != std::string::npos;)
      body.replace(at, server_.HostPort().size(), server.HostPort());
    if (!c.api_path.empty()) server.Route("GET", c.api_path, 200, body);
    PortDefinition e = entry_;
    e.release_tag = c.tag;
    e.asset_sha256 = c.pins;
    std::string error;
    EXPECT_FALSE(DownloadAndInstall(e, error));
    EXPECT_EQ(error, c.error);
  }
  // With neither a repository nor a downloads address there is no source to ask, which has a text
  // of its own.
  PortDefinition none = entry_;
  none.repo.clear();
  std::string error;
  EXPECT_FALSE(DownloadAndInstall(none, error));
  EXPECT_EQ(error, "sem repositorio configurado");
}

// Runs one entry through a chain of failures, each changing only the served file, the pins or the
// downloads document, so later steps depend on the settings made before them.
TEST_F(PortInstallTest, PackageFailuresGiveTheirTexts) {
  RouteRelease("/repos/owner/game/releases/latest", {"Game-Linux.zip"});
  // Not an archive at all.
  TestWriteFile(TestWorkDir() + "/broken.zip", "this is not a zip file");
  Serve("Game-Linux.zip", TestWorkDir() + "/broken.zip");
  std::string error;
  EXPECT_FALSE(DownloadAndInstall(entry_, error));
  EXPECT_EQ(error, "falha ao extrair o pacote");
  // Unpacking failed before the port folder was changed, so there is no half-finished install to
  // mark.
  EXPECT_FALSE(PortInstallIncomplete("ports/Game"));
  // An archive with nothing runnable.
  const std::string src = TestWorkDir() + "/docs";
  TestWriteFile(src + "/manual.txt", "read me");
  // This archive unpacks without error, so the failure can come only from the search for something
  // to run.
  ASSERT_TRUE(PortTestPack(TestWorkDir() + "/docs.zip", src));
  Serve("Game-Linux.zip", TestWorkDir() + "/docs.zip");
  EXPECT_FALSE(DownloadAndInstall(entry_, error));
  EXPECT_EQ(error, "pacote instalado sem executavel");
  // A file the catalog does not list, while it pins others.
  entry_.asset_sha256 = {{"Game-Linux.zip", std::string(64, 'c')}};
  // The repository is still set and its release still lists Game-Linux.zip. Once this address is
  // given, the downloads document is used instead.
  entry_.downloads_json_url = server_.Url("/downloads.json");
  // other.zip is not served, so the expected text shows that the file is refused by its name
  // before any download is tried.
  server_.Route("GET", "/downloads.json", 200, "{\"downloads\":{\"linux\":\"" + server_.Url("/dl/other.zip") + "\"}}");
  EXPECT_FALSE(DownloadAndInstall(entry_, error));
  EXPECT_EQ(error, "arquivo da release fora do catalogo: other.zip");
  // An ".msi" from a downloads document.
  entry_.asset_sha256.clear();
  // The pins were cleared just before, so the catalog cannot be the reason for this refusal; the
  // .msi ending is.
  server_.Route("GET", "/downloads.json", 200, "{\"downloads\":{\"linux\":\"" + server_.Url("/dl/setup.msi") + "\"}}");
  EXPECT_FALSE(DownloadAndInstall(entry_, error));
  EXPECT_EQ(error, "release so oferece instalador (.msi), sem suporte");
  // In English when the interface is.
  MenuSetLanguage(1);
  // An address with plain http counts as no build at all instead of being tried.
  server_.Route("GET", "/downloads.json", 200, "{\"downloads\":{\"linux\":\"http://127.0.0.1:1/x\"}}");
  EXPECT_FALSE(DownloadAndInstall(entry_, error));
  EXPECT_EQ(error, "no build for this system on the port's server");
  // This path has no route, so the document itself cannot be fetched. That has a different text
  // from a document without a usable Linux entry.
  entry_.downloads_json_url = server_.Url("/missing.json");
  EXPECT_FALSE(DownloadAndInstall(entry_, error));
  EXPECT_EQ(error, "could not reach the port's server");
}

// Here the downloads document is the only source, and it leads to a bare program instead of an
// archive.
TEST_F(PortInstallTest, ADownloadsDocumentInstallsASingleProgram) {
  Serve("game-linux", PortTestProgramPath());
  entry_.repo.clear();
  entry_.downloads_json_url = server_.Url("/downloads.json");
  // The Windows address points at a port where no server of this test listens, so picking the
  // wrong member would end in a failed download.
  server_.Route("GET", "/downloads.json", 200,
                "{\"version\":\"1\",\"downloads\":{\"windows\":\"https://127.0.0.1:1/w.exe\",\"linux\":\"" +
                    server_.Url("/dl/game-linux") + "\"}}");
  std::string error;
  ASSERT_TRUE(DownloadAndInstall(entry_, error)) << error;
  struct stat st;
  ASSERT_EQ(stat("ports/Game/game-linux", &st), 0);
  // HTTP carries no file mode, so the installer has to make the program executable itself. The
  // mask 0777 drops the file-type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(ResolvePortExe(&entry_, "ports/Game"), "ports/Game/game-linux");
  EXPECT_TRUE(fs::is_empty("cache"));
}

// The outer archive has nothing runnable, only another archive and a readme. The inner one is
// unpacked and its Game-1.0 folder lifted away, the readme is kept, and the inner archive itself
// must not remain.
TEST_F(PortInstallTest, APackageHoldingOnlyAnotherPackageIsUnpackedTwice) {
  const std::string inner = MakePackage("Game-inner.tar.gz", "Game-1.0");
  const std::string src = TestWorkDir() + "/outer";
  fs::create_directories(src);
  fs::copy_file(inner, src + "/Game.tar.gz");
  TestWriteFile(src + "/readme-first.txt", "outer");
  ASSERT_TRUE(PortTestPack(TestWorkDir() + "/outer.zip", src));
  Serve("Game-Linux.zip", TestWorkDir() + "/outer.zip");
  RouteRelease("/repos/owner/game/releases/latest", {"Game-Linux.zip"});
  std::string error;
  ASSERT_TRUE(DownloadAndInstall(entry_, error)) << error;
  EXPECT_TRUE(fs::is_regular_file("ports/Game/game"));
  EXPECT_EQ(TestReadFile("ports/Game/readme-first.txt"), "outer");
  EXPECT_FALSE(fs::exists("ports/Game/Game.tar.gz"));
}

// PortInstallOnly first decides whether an install is needed: a folder with a program and no
// marker is complete, and the marker overrules the program's presence.
TEST_F(PortInstallTest, AnInterruptedInstallIsInstalledAgainAndACompleteOneIsKept) {
  UseCatalog();
  const std::string zip = MakePackage("Game-Linux.zip", "");
  Serve("Game-Linux.zip", zip);
  RouteRelease("/repos/owner/game/releases/latest", {"Game-Linux.zip"});
  fs::create_directories("ports/Game");
  fs::copy_file(PortTestProgramPath(), "ports/Game/game");
  TestWriteFile("ports/Game/readme.txt", "half");

  // A folder unpacked by hand counts as installed: nothing is fetched.
  std::string error = "stale";
  EXPECT_TRUE(PortInstallOnly("Game", error));
  // Success clears the text here, whereas DownloadAndInstall leaves it as it was.
  EXPECT_EQ(error, "");
  EXPECT_TRUE(server_.Requests().empty());

  // The marker is an empty file, so its presence alone counts. An interrupted install can leave a
  // runnable game beside old or half-written files, which is why finding the program is not proof
  // enough.
  TestWriteFile(std::string("ports/Game/") + kPortInstallingMarker, "");
  EXPECT_TRUE(PortInstallOnly("Game", error)) << error;
  EXPECT_EQ(TestReadFile("ports/Game/readme.txt"), "new");
  EXPECT_FALSE(PortInstallIncomplete("ports/Game"));
  EXPECT_EQ(CountRequests("/dl/Game-Linux.zip"), 1);

  EXPECT_FALSE(PortInstallOnly("Nope", error));
  EXPECT_EQ(error, "id de port desconhecido: Nope");
  EXPECT_FALSE(PortPrepareOnly("Nope", error));
  EXPECT_EQ(error, "id de port desconhecido: Nope");
}

TEST_F(PortInstallTest, TheTokenGoesOnlyToTheApiAndTagsAreEscaped) {
  // Gives the API a path prefix of its own, so the loop at the end can tell API requests from
  // downloads although one server answers both.
  TestWriteFile("Config/quindral.ini", "[Remote]\ngithub_api_url=" + server_.Url("/api") + "\n");
  TestScopedEnv token("GITHUB_TOKEN", "s3cret-token");
  const std::string zip = MakePackage("Game-Linux.zip", "");
  Serve("Game-Linux.zip", zip);
  // In "v1.0+b=c" the plus sign becomes %2B and the equals sign %3D; a tag sent as it stands would
  // miss this route.
  RouteRelease("/api/repos/owner/game/releases/tags/v1.0%2Bb%3Dc", {"Game-Linux.zip"});
  entry_.release_tag = "v1.0+b=c";
  // While the API holds its answer, no process shows the token on its
  // command line.
  const std::string hold = TestWorkDir() + "/hold_api";
  ASSERT_TRUE(TestWriteFile(hold, ""));
  // The answer is held back for as long as the hold file exists, which keeps the requesting
  // process alive while /proc is read.
  server_.RouteHoldWhile("GET", "/api/repos/owner/game/releases/tags/v1.0%2Bb%3Dc", hold);
  std::string error;
  bool ok = false;
  // Needs a thread of its own because the call blocks on the held answer. ok and error are shared
  // without a lock, so they may be read only after the join.
  std::thread install([&] { ok = DownloadAndInstall(entry_, error); });
  // Kept in a variable and asserted only after the join: an ASSERT here would return while the
  // thread is still joinable, and destroying such a std::thread ends the program.
  const bool asked = server_.WaitForRequests(1, 60000);
  int curls = 0;
  std::error_code ec;
  // Processes can vanish while /proc is being read, so the iterator reports through ec instead of
  // throwing past the running thread.
  for (fs::directory_iterator it("/proc", ec); asked && !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // The file holds the arguments one after another, so a curl process has its name at position
    // 0. The token is looked for in each process, not just in those.
    const std::string cmdline = TestReadFile(it->path().string() + "/cmdline");
    curls += cmdline.rfind("curl", 0) == 0;
    EXPECT_EQ(cmdline.find("s3cret-token"), std::string::npos) << cmdline;
  }
  // Must come before the join, or the server would go on holding the answer and the install could
  // not finish.
  fs::remove(hold, ec);
  install.join();
  ASSERT_TRUE(asked) << "the API was never asked";
  // Unless at least one curl process was seen, not finding the token would prove nothing.
  EXPECT_GE(curls, 1);
  ASSERT_TRUE(ok) << error;
  int api = 0, download = 0;
  for (const FakeHttpsRequest& r : server_.Requests()) {
    if (r.path.rfind("/api/", 0) == 0) {
      ++api;
      EXPECT_EQ(r.Header("Authorization"), "Bearer s3cret-token");
    } else {
      ++download;
      EXPECT_EQ(r.Header("Authorization"), "") << r.path;
    }
  }
  EXPECT_EQ(api, 1);
  EXPECT_EQ(download, 1);
}

TEST_F(PortInstallTest, WithoutAPinTheDigestOfTheReleaseAnswerDecides) {
  const std::string old_program = TestReadFile(PortTestProgramPath());
  // Bytes added behind the end of a program do not stop it from being one, but they make the new
  // file differ from the installed one.
  const std::string good = old_program + "version 2";
  std::string damaged = good;
  // Flips the lowest bit of the last byte. The size stays the same, so only a digest can tell this
  // file from the good one.
  damaged.back() ^= 1;
  ASSERT_TRUE(TestWriteFile(TestWorkDir() + "/good", good));
  const std::string sha = PortTestSha256(TestWorkDir() + "/good");
  std::string upper = sha;
  // Turns a to f into upper case and leaves the digits alone; the digest must match in either
  // form.
  for (char& c : upper) c = (char)toupper((unsigned char)c);
  struct Case {
    const char* what;
    std::string digest_json;  // the asset's "digest" member, "" for none
    std::string pin;          // the catalog's digest, "" for none
    std::string served;
    bool installs;
    const char* log;  // a piece of the installer's log line
  };
  // The damaged file is refused only where the release gives a usable digest. With null, no
  // member, another algorithm or a number there is nothing to compare, so the same damaged bytes
  // are installed. In the pin row the release digest does not match and is overruled by the
  // catalog.
  const Case cases[] = {
      {"damaged on its way", "\"sha256:" + sha + "\"", "", damaged, false, "difere da release"},
      {"intact", "\"sha256:" + sha + "\"", "", good, true, "confere com a release"},
      {"upper-case digits", "\"sha256:" + upper + "\"", "", good, true, "confere com a release"},
      {"the catalog's pin comes first", "\"sha256:" + std::string(64, '0') + "\"", sha, good, true,
       "confere com o catalogo"},
      {"null is no digest", "null", "", damaged, true, "(sem digest no catalogo)"},
      {"no member is no digest", "", "", damaged, true, "(sem digest no catalogo)"},
      {"another algorithm", "\"sha512:" + sha + "\"", "", damaged, true, "digest da release em formato desconhecido"},
      {"not a text", "42", "", damaged, true, "digest da release em formato desconhecido"},
  };
  // An AppImage is installed as a single file under its own name, so its whole content can be
  // compared.
  const std::string asset = "Game-x86_64.AppImage";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("ports");
    // The log is checked for a piece of text, so a line left by the previous row could satisfy the
    // search.
    fs::remove("quindral.log");
    fs::create_directories("ports/Game");
    ASSERT_TRUE(TestWriteFile("ports/Game/" + asset, old_program));
    ASSERT_TRUE(TestWriteFile(TestWorkDir() + "/served", c.served));
    server_.RouteFile("GET", "/dl/" + asset, 200, TestWorkDir() + "/served");
    // The declared size is that of the served file, so the size limit cannot be what stops a row.
    server_.Route("GET", "/repos/owner/game/releases/latest", 200,
                  FakeGithubReleaseJsonWithDigests(
                      "v2", {{asset, server_.Url("/dl/" + asset), c.digest_json, (long long)c.served.size()}}));
    PortDefinition e = entry_;
    if (!c.pin.empty()) e.asset_sha256 = {{asset, c.pin}};
    std::string error;
    EXPECT_EQ(DownloadAndInstall(e, error), c.installs) << error;
    // Compares inside EXPECT_TRUE because EXPECT_EQ would print both programs in full on a
    // failure.
    EXPECT_TRUE(TestReadFile("ports/Game/" + asset) == (c.installs ? c.served : old_program))
        << (c.installs ? "the new file is not installed" : "the old file was not kept");
    if (!c.installs)
      EXPECT_EQ(error, "arquivo baixado nao confere com o catalogo (SHA-256) - nada foi instalado");
    const std::string log = TestReadFile("quindral.log");
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
    // null and a missing member are no news: only another form is logged.
    if (c.digest_json.empty() || c.digest_json == "null") EXPECT_EQ(log.find("digest da release"), std::string::npos);
    EXPECT_TRUE(fs::is_empty("cache"));
  }
}

// Packs folder into archive with bsdtar, naming entries in order; rename
// ("from,to") renames matching entries (bsdtar's -s) so a package can hold
// a file beneath one of its links.
bool PackInOrder(const std::string& archive, const std::string& folder, const std::string& entries,
                 const std::string& rename = "") {
  std::string out;
  // The "^" ties the pattern to the start of the name: "d/,evil/" gives ',^d/,evil/,', so the
  // entry d/planted is stored as evil/planted.
  const std::string s = rename.empty() ? "" : " -s ',^" + rename + ",'";
  // Changing into the folder first stores the names relative to it, and -a picks the archive
  // format from the file name's ending.
  const bool ok = TestRunCommand("cd '" + folder + "' && bsdtar -a -cf '" + archive + "'" + s + " " + entries, &out) == 0;
  EXPECT_TRUE(ok) << out;
  return ok;
}

TEST_F(PortInstallTest, PackagesWithLibraryLinksInstallAndRun) {
  const std::string built = PortTestLibraryProgramDir();
  ASSERT_FALSE(built.empty()) << "the library program did not compile";
  struct Case {
    const char* asset;
    const char* top;  // the package's one top folder, lifted away on install
  };
  // Covers both archive formats, one with a top folder to lift and one without, so the links have
  // to survive both ways of unpacking.
  const Case cases[] = {{"game-1.0-linux.tar.gz", "Game-1.0"}, {"Game-Linux.zip", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asset);
    fs::remove_all("ports");
    const std::string src = TestWorkDir() + "/libsrc-" + c.asset;
    const std::string top = c.top[0] ? src + "/" + c.top : src;
    fs::create_directories(top + "/docs");
    fs::create_directories(top + "/lib");
    fs::copy_file(built + "/game", top + "/game");
    fs::copy_file(built + "/libx.so.1", top + "/libx.so.1");
    // One link to a file beside it and one that climbs a level. Both stay inside the package, so
    // they must arrive as links with their targets unchanged.
    fs::create_symlink("libx.so.1", top + "/libx.so");
    fs::create_symlink("../libx.so.1", top + "/lib/libx.so");  // climbs to the package's top
    // Two dots lead upwards only when they are a whole path component; a name that merely contains
    // them must not be refused.
    ASSERT_TRUE(TestWriteFile(top + "/docs/readme..txt", "two dots inside a name"));
    const std::string package = TestWorkDir() + "/" + c.asset;
    ASSERT_TRUE(PortTestPack(package, src));
    Serve(c.asset, package);
    RouteRelease("/repos/owner/game/releases/latest", {c.asset});

    std::string error;
    ASSERT_TRUE(DownloadAndInstall(entry_, error)) << error;
    EXPECT_EQ(ResolvePortExe(&entry_, "ports/Game"), "ports/Game/game");
    EXPECT_TRUE(fs::is_symlink("ports/Game/libx.so"));
    EXPECT_EQ(fs::read_symlink("ports/Game/libx.so"), "libx.so.1");
    // The relative target still holds after the top folder is lifted, because lib and libx.so.1
    // move together.
    EXPECT_EQ(fs::read_symlink("ports/Game/lib/libx.so"), "../libx.so.1");
    EXPECT_EQ(TestReadFile("ports/Game/docs/readme..txt"), "two dots inside a name");
    // The program finds its library through the link.
    std::string out;
    EXPECT_EQ(TestRunCommand("cd ports/Game && ./game", &out), 0) << out;
    EXPECT_EQ(out, "libx says 42\n");
  }
}

TEST_F(PortInstallTest, PackagesWithLinksOutOrHardLinksAreRefusedWithNothingWritten) {
  const std::string outside = TestWorkDir() + "/outside";
  fs::create_directories(outside);
  struct stat passwd_before = {};
  // Taken before the installs because the first row links to this file; its modification time is
  // compared again at the end.
  ASSERT_EQ(stat("/etc/passwd", &passwd_before), 0);
  struct Case {
    const char* what;
    const char* asset;
    std::vector<std::pair<std::string, std::string>> links;  // name -> target
    std::string entries;                                      // in package order
    std::string rename;
    const char* log;  // the check's log line; "" when the unpacking tool refused
  };
  // The last three rows store a link called evil first and then a file named evil/planted, so an
  // unpacker that follows links would write through it. The order of the entries matters: without
  // the link already in place, evil would be an ordinary folder.
  const Case cases[] = {
      {"an absolute link", "g-linux.tar.gz", {{"evil", "/etc/passwd"}}, "game evil", "", "link absoluto: evil"},
      {"a link out of the package", "g-linux.tar.gz", {{"evil", "../../x"}}, "game evil", "",
       "link para fora do pacote: evil"},
      {"a cycle of links", "g-linux.tar.gz", {{"a", "b"}, {"b", "a"}}, "game a b", "", "link em ciclo: "},
      {"a hard link", "g-linux.tar.gz", {}, "game second", "", "link fisico: "},
      {"a file written through a link to a folder (tar)", "g-linux.tar.gz", {{"evil", outside}},
       "game evil d/planted", "d/,evil/", ""},
      {"a file written through a link to a folder (zip)", "g-linux.zip", {{"evil", outside}}, "game evil d/planted",
       "d/,evil/", ""},
      {"a file written through a link out of the package (zip)", "g-linux.zip", {{"evil", "../../outside"}},
       "game evil d/planted", "d/,evil/", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets its own source folder, since creating a link whose name already exists would
    // throw.
    const std::string src = TestWorkDir() + "/evil" + std::to_string(n++);
    fs::create_directories(src + "/d");
    fs::copy_file(PortTestProgramPath(), src + "/game");
    // Gives the same file a second name. When both names are packed, bsdtar stores the later one
    // as a hard link, which the "a hard link" row needs; the other rows do not pack it.
    fs::create_hard_link(src + "/game", src + "/second");
    ASSERT_TRUE(TestWriteFile(src + "/d/planted", "planted"));
    // create_symlink takes the target first, so the name-to-target pair is passed the other way
    // round.
    for (const auto& link : c.links) fs::create_symlink(link.second, src + "/" + link.first);
    const std::string package = src + "-" + c.asset;
    ASSERT_TRUE(PackInOrder(package, src, c.entries, c.rename));
    Serve(c.asset, package);
    RouteRelease("/repos/owner/game/releases/latest", {c.asset});

    fs::remove("quindral.log");
    std::string error;
    EXPECT_FALSE(DownloadAndInstall(entry_, error));
    EXPECT_EQ(error, "falha ao extrair o pacote");
    const std::string log = TestReadFile("quindral.log");
    // Separates the two kinds of refusal: the package check logs its reason, while a refusal by
    // the unpacking tool must not produce that line.
    if (c.log[0]) EXPECT_NE(log.find(std::string("Game: pacote recusado - ") + c.log), std::string::npos) << log;
    else EXPECT_EQ(log.find("pacote recusado"), std::string::npos) << log;
    // symlink_status does not follow links, so even a dangling link left as ports/Game would be
    // noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status("ports/Game"))) << "nothing installed, no folder left";
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(fs::is_empty("cache")) << "the package and its staging folder are gone";
  }
  struct stat passwd_after = {};
  ASSERT_EQ(stat("/etc/passwd", &passwd_after), 0);
  EXPECT_EQ(passwd_after.st_mtim.tv_sec, passwd_before.st_mtim.tv_sec);
  EXPECT_EQ(passwd_after.st_mtim.tv_nsec, passwd_before.st_mtim.tv_nsec);
}

TEST_F(PortInstallTest, AFailedFirstInstallLeavesNoEmptyFolder) {
  RouteRelease("/repos/owner/game/releases/latest", {"Game-Linux.zip"});  // the download answers 404
  std::string error;
  EXPECT_FALSE(DownloadAndInstall(entry_, error));
  EXPECT_EQ(error, "falha no download");
  EXPECT_FALSE(fs::exists(fs::symlink_status("ports/Game")));
  EXPECT_TRUE(fs::is_directory("ports")) << "only the port's own folder goes";

  // A folder that was there before stays, even empty.
  fs::create_directories("ports/Game");
  // The same failure as above, but now the folder was there first: clean-up may remove only a
  // folder that this install made.
  EXPECT_FALSE(DownloadAndInstall(entry_, error));
  EXPECT_TRUE(fs::is_directory("ports/Game"));
}

TEST_F(PortInstallTest, UnsafeRepositoriesAndTagsAreNeverRequested) {
  // A valid value is exactly owner/name. These four have a ".." part, no second part, one part too
  // many and a space.
  for (const char* repo : {"owner/../x", "owner", "a/b/c", "own er/x"}) {
    PortDefinition e = entry_;
    e.repo = repo;
    std::string error;
    EXPECT_FALSE(DownloadAndInstall(e, error)) << repo;
    EXPECT_EQ(error, "repositorio ou versao invalidos no catalogo") << repo;
  }
  PortDefinition e = entry_;
  // The repository is valid again here, so the tag alone is the cause.
  e.release_tag = "../../x";
  std::string error;
  EXPECT_FALSE(DownloadAndInstall(e, error));
  // Covers all five calls at once: the values are checked before an address is built from them and
  // asked for.
  EXPECT_TRUE(server_.Requests().empty());
}

// From Game-1.0/x the target ../OtherPort/file stays inside the package. Once the folder is
// lifted, ports/Game/x would lead to ports/OtherPort/file, which belongs to another port. Likewise
// ".." means the package's root before the lift and the ports folder after it, so links have to be
// judged from their final place.
TEST_F(PortInstallTest, LinksThatLeaveThePortsFolderOnceItsTopFolderIsLiftedAreRefused) {
  fs::create_directories("ports/OtherPort");
  // A real neighbour, so that a link let through would reach an existing file.
  ASSERT_TRUE(TestWriteFile("ports/OtherPort/file", "theirs"));
  struct Case {
    const char* link;
    const char* target;  // inside the package while Game-1.0 is there, outside once it is lifted
  } const cases[] = {{"x", "../OtherPort/file"}, {"data", ".."}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    const std::string src = TestWorkDir() + "/lifted" + std::to_string(n++);
    fs::create_directories(src + "/Game-1.0");
    fs::copy_file(PortTestProgramPath(), src + "/Game-1.0/game");
    // The target does not exist in the source folder; a symbolic link can be made all the same, as
    // its target is only stored text.
    fs::create_symlink(c.target, src + "/Game-1.0/" + c.link);
    const std::string package = src + "-game-linux.tar.gz";
    ASSERT_TRUE(PortTestPack(package, src));
    Serve("game-linux.tar.gz", package);
    RouteRelease("/repos/owner/game/releases/latest", {"game-linux.tar.gz"});
    fs::remove("quindral.log");
    std::string error;
    EXPECT_FALSE(DownloadAndInstall(entry_, error));
    EXPECT_EQ(error, "falha ao extrair o pacote");
    const std::string log = TestReadFile("quindral.log");
    EXPECT_NE(log.find(std::string("Game: pacote recusado - link para fora do pacote: ") + c.link), std::string::npos)
        << log;
    EXPECT_FALSE(fs::exists(fs::symlink_status("ports/Game")));
    EXPECT_EQ(TestReadFile("ports/OtherPort/file"), "theirs");
    EXPECT_TRUE(fs::is_empty("cache"));
  }
}

TEST_F(PortInstallTest, AZipWithALinkChain7zRefusesIsUnpackedByUnzipAndInstalls) {
  // 7z refuses a link that leads through a link it already wrote
  // ("a -> b -> c"), however much it stays inside the package; the same tree
  // as .tar.gz installs with tar.
  const std::string src = TestWorkDir() + "/chain";
  fs::create_directories(src);
  fs::copy_file(PortTestProgramPath(), src + "/game");
  ASSERT_TRUE(TestWriteFile(src + "/c", "the data"));
  fs::create_symlink("c", src + "/b");
  fs::create_symlink("b", src + "/a");
  // The .zip is the case that needs the second tool. The .tar.gz of the same tree shows that the
  // links themselves are acceptable.
  for (const char* asset : {"game-linux.zip", "game-linux.tar.gz"}) {
    SCOPED_TRACE(asset);
    fs::remove_all("ports");
    const std::string package = TestWorkDir() + "/chain-" + asset;
    // Lists c, b, a so that the target of each link is already written when the link is unpacked.
    ASSERT_TRUE(PackInOrder(package, src, "game c b a"));
    Serve(asset, package);
    RouteRelease("/repos/owner/game/releases/latest", {asset});
    std::string error;
    ASSERT_TRUE(DownloadAndInstall(entry_, error)) << error << "\n" << TestReadFile("quindral.log");
    EXPECT_EQ(fs::read_symlink("ports/Game/a"), "b");
    EXPECT_EQ(fs::read_symlink("ports/Game/b"), "c");
    // Reading a follows both links down to c, so this checks the chain as a whole.
    EXPECT_EQ(TestReadFile("ports/Game/a"), "the data");
    EXPECT_TRUE(fs::is_empty("cache"));
  }
}

TEST_F(PortInstallTest, ALinkAlreadyInThePortsFolderOnAnotherDiskIsReplacedNotWrittenThrough) {
  // "ports" on a file system of its own: the files move from "cache" by copy.
  TestTmpfsMount ports("ports", 64ull << 20);
  // A rename cannot cross file systems, so files have to be copied into place here, and a copy
  // that opens an existing link for writing would change its target. Where mounting is not
  // permitted the test skips.
  if (!ports.mounted()) GTEST_SKIP() << "cannot mount a tmpfs over ports: " << ports.error();
  const std::string victim = TestWorkDir() + "/outside/victim.txt";
  ASSERT_TRUE(TestWriteFile(victim, "mine"));
  // Made after the mount, because whatever lay in ports before is hidden beneath it.
  fs::create_directories("ports/Game");
  fs::create_symlink(victim, "ports/Game/readme.txt");
  const std::string zip = MakePackage("Game-Linux.zip", "");
  Serve("Game-Linux.zip", zip);
  RouteRelease("/repos/owner/game/releases/latest", {"Game-Linux.zip"});
  std::string error;
  ASSERT_TRUE(DownloadAndInstall(entry_, error)) << error;
  EXPECT_EQ(TestReadFile(victim), "mine") << "the copy wrote through the link";
  EXPECT_FALSE(fs::is_symlink("ports/Game/readme.txt"));
  EXPECT_EQ(TestReadFile("ports/Game/readme.txt"), "new");
  EXPECT_EQ(ResolvePortExe(&entry_, "ports/Game"), "ports/Game/game");
}

TEST_F(PortInstallTest, ADownloadStopsPastTheDeclaredSizeOrTheDiskReserveAndLeavesNoPartialFile) {
  const std::string zip = MakePackage("Game-Linux.zip", "");
  // 16 MiB that do not compress: far more than the small disk can spare.
  const std::string big = TestWorkDir() + "/big.bin";
  std::string out;
  // Writes 16777216 random bytes, which is 16 MiB.
  ASSERT_EQ(TestRunCommand("head -c 16777216 /dev/urandom > '" + big + "'", &out), 0) << out;
  struct Case {
    const char* what;
    std::string served;
    long long declared;        // the release's "size"; negative: none
    // (64 + 4) << 20 is 68 MiB. With 64 MiB to be kept free, about 4 MiB can be used, so the 16
    // MiB file must be stopped part of the way through.
    unsigned long long disk;   // a tmpfs of this size over "cache"; 0: the ordinary disk
    const char* log;
  } const cases[] = {
      {"more than the release declares", zip, 1000, 0, "passou dos 1000 bytes declarados"},
      {"no size and a small disk", big, -1, (64ull + 4) << 20, "o disco ficaria com menos de 64 MiB livres"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Held by pointer so that only rows with a disk size get a mount, and so that it lasts to the
    // end of the iteration, past the checks on cache.
    std::unique_ptr<TestTmpfsMount> disk;
    if (c.disk) {
      disk = std::make_unique<TestTmpfsMount>("cache", c.disk);
      if (!disk->mounted()) GTEST_SKIP() << "cannot mount a small tmpfs: " << disk->error();
    }
    fs::remove("quindral.log");
    Serve("Game-Linux.zip", c.served);
    server_.Route("GET", "/repos/owner/game/releases/latest", 200,
                  FakeGithubReleaseJsonWithDigests(
                      "v1", {{"Game-Linux.zip", server_.Url("/dl/Game-Linux.zip"), "", c.declared}}));
    std::string error;
    EXPECT_FALSE(DownloadAndInstall(entry_, error));
    // Both stops give the user the same text as a 404 does; only the log tells the reason.
    EXPECT_EQ(error, "falha no download");
    EXPECT_TRUE(fs::is_empty("cache")) << "a partial download stayed";
    EXPECT_FALSE(fs::exists(fs::symlink_status("ports/Game")));
    const std::string log = TestReadFile("quindral.log");
    // The conversion to std::string is needed because a literal and a char pointer cannot be
    // added.
    EXPECT_NE(log.find("[DOWNLOAD] cache/Game_download.zip interrompido e apagado: " + std::string(c.log)),
              std::string::npos)
        << log;
  }
}

}  // namespace
