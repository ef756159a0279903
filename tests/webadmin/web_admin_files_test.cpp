// The file routes over real connections: the name and content checks with
// tables of hostile inputs, where uploads land (and what they never touch),
// an upload cut off midway, a disk that fills up, deletion, the ROM list and
// the BIOS audit.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/core_runner.h"
#include "menu/menu.h"
#include "support/test_support.h"
#include "web_fixture.h"

namespace fs = std::filesystem;

namespace {

// Every file under the working directory but the program's log and the
// login's list of known devices, relative paths sorted, so a test sees at
// once any file an upload left behind (a hidden temporary included).
std::vector<std::string> AllFiles(const std::string& root = ".") {
  // Each returned path is relative to root, with no leading "./", so expected lists read like
  // "roms/NES/a.nes". The walk uses the error_code forms and stops at the first error, returning
  // what it had gathered by then.
  std::vector<std::string> out;
  std::error_code ec;
  // A root that does not exist gives an empty list, so a test can compare with an empty vector
  // even when nothing was ever written there.
  if (!fs::exists(root, ec)) return out;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string path = fs::relative(it->path(), root).string();
    // Folders are left out, so an empty folder never shows in the result; a test that cares about
    // one must ask fs::exists or fs::is_directory itself. The two excluded names are compared
    // relative to root, so they match when the walk starts at the folder that holds "quindral.log"
    // and "Config".
    if (!it->is_directory() && path != "quindral.log" && path != "Config/web_devices.txt") out.push_back(path);
  }
  // Directory iteration has no defined order, so without the sort the comparisons with literal
  // lists would depend on the file system. The order is by byte value, and expected lists must be
  // written the same way.
  std::sort(out.begin(), out.end());
  return out;
}

// Percent-encodes a query value byte by byte, keeping letters, digits, dot, dash and underscore.
// Names holding "&", "=", "#" or "%" thus arrive as one value, and a blank becomes "%20", not "+".
std::string Encode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters for bytes above 0x7F: isalnum must not get a negative value, and c
  // >> 4 has to stay within 0 to 15 to index kHex. The byte 0xC3 becomes "%C3".
  for (unsigned char c : text) {
    if (isalnum(c) || c == '.' || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Fixture for the file routes: it logs in once per test, and its helpers send the session cookie
// and CSRF token that the login left in cookie_ and csrf_. The paths used in the tests are
// relative to the working directory.
class WebFilesTest : public WebServerTest {
 protected:
  void SetUp() override {
    WebServerTest::SetUp();
    // A skip or a fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here; otherwise LogIn would go on with a set-up that did not finish.
    if (IsSkipped() || HasFatalFailure()) return;
    LogIn();
  }
  // System and name travel in the query, encoded, while the body is the bare file content with no
  // form wrapping around it.
  WebTestReply Upload(const std::string& system, const std::string& name, const std::string& body) {
    return Post("/api/upload?system=" + Encode(system) + "&filename=" + Encode(name), body, cookie_, csrf_);
  }
  // Unlike an upload, a deletion carries both values in a JSON body, so they are quoted for JSON
  // instead of percent-encoded.
  WebTestReply Delete(const std::string& system, const std::string& name) {
    return Post("/api/roms/delete", "{\"system\":" + JsonQuote(system) + ",\"filename\":" + JsonQuote(name) + "}",
                cookie_, csrf_);
  }
  // The checks are EXPECT because ASSERT can't be used in a function that returns a value. After a
  // failed check the test goes on with whatever doc holds, so later failures may only follow from
  // the first one.
  JsonValue GetJson(const std::string& target) {
    const WebTestReply r = Get(target, cookie_);
    EXPECT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    JsonValue doc;
    std::string error;
    EXPECT_TRUE(JsonParse(r.body, doc, error)) << error << ": " << r.body;
    return doc;
  }
  // Keeps the order of the reply, so comparing the result also checks the server's sorting. A
  // reply without "roms" gives an empty list.
  std::vector<std::string> RomNames(const std::string& system) {
    std::vector<std::string> names;
    const JsonValue doc = GetJson("/api/roms?system=" + Encode(system));
    if (const JsonValue* roms = doc.Find("roms")) {
      for (const JsonValue& r : roms->items) names.push_back(r.Find("name")->text);
    }
    return names;
  }
};

// Plain filler of 600 bytes. It passes the content check for names such as "a.nes" but not for
// "a.zip", which needs a signature, and it is larger than the 256 bytes a BIOS file must exceed to
// count as present in the audit.
const std::string kGame(600, 'g');

// ---- Names ------------------------------------------------------------------------------

TEST(WebFileNames, HostileNamesAreRefusedAndHarmlessOnesKeptAsGiven) {
  // Trailing dots and blanks are trimmed, but a pair of dots is refused first: "game.nes . ."
  // loses its tail because blanks part the dots, while "game.nes..." is turned down. The longest
  // accepted name has 180 bytes: 176 letters plus ".nes" pass, 177 plus ".nes" make 181 and fail.
  // The name with a NUL is built with its length, since a plain literal would end at "a".
  struct Case {
    std::string name;
    std::string accepted;  // "" when refused
  } const cases[] = {
      {"Zelda (USA) [!].nes", "Zelda (USA) [!].nes"},
      {"jogo ção ü.nes", "jogo ção ü.nes"},
      {"game.nes.", "game.nes"},
      {"game.nes . .", "game.nes"},
      {"game.nes...", ""},  // two dots in a row are refused wherever they stand
      {"a'b&c=d#e%f.nes", "a'b&c=d#e%f.nes"},
      {"<img src=x onerror=alert(1)>.nes", ""},
      {"", ""},
      {"..", ""},
      {"...", ""},
      {"../evil.nes", ""},
      {"..evil.nes", ""},
      {"evil..nes", ""},
      {"a/b.nes", ""},
      {"/etc/passwd", ""},
      {"a\\b.nes", ""},
      {"c:game.nes", ""},
      {"game?.nes", ""},
      {"game;rm.nes", ""},
      {"a|b.nes", ""},
      {"a*b.nes", ""},
      {"a\"b.nes", ""},
      {"a>b.nes", ""},
      {".hidden.nes", ""},
      {" . ", ""},
      {std::string("a\0b.nes", 7), ""},
      {"a\nb.nes", ""},
      {"a\rb.nes", ""},
      {"a\tb.nes", ""},
      {"a\x1f.nes", ""},
      {"a\x7f.nes", ""},
      {std::string(176, 'a') + ".nes", std::string(176, 'a') + ".nes"},
      {std::string(177, 'a') + ".nes", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(JsonQuote(c.name));
    EXPECT_EQ(WebAdminSanitizeFilename(c.name), c.accepted);
  }
}

TEST(WebFileNames, ExtensionsAndTargets) {
  // Case is ignored for extensions, and the last one decides, so "a.nes.sh" counts as "sh". A name
  // that is nothing but an extension, ".nes", is refused too.
  struct Case {
    const char* name;
    bool allowed;
  } const exts[] = {{"a.nes", true},  {"A.NES", true},        {"x.Zip", true},   {"bios.BIN", true},
                    {"a.bmp", true},  {"a.wav", true},        {"a.exe", false},  {"a.txt", false},
                    {"nodot", false}, {"kick34005.A500", false}, {"a.nes.sh", false}, {".nes", false}};
  for (const Case& c : exts) EXPECT_EQ(WebAdminIsAllowedUploadExtension(c.name), c.allowed) << c.name;
  // System names, unlike extensions, are matched exactly: "NES" passes while "nes", "Nes" and "NES
  // " with a blank do not. "ports" is accepted beside "Ports".
  for (const char* ok : {"bios", "bios/dc", "bios/geartowns", "NES", "SNES", "GameBoy", "Ports", "ports"}) {
    EXPECT_TRUE(WebAdminIsAllowedTargetSystem(ok)) << ok;
  }
  for (const char* bad : {"nes", "Nes", "BIOS", "bios/", "bios/../..", "roms/NES", "", "NES ", "../NES"}) {
    EXPECT_FALSE(WebAdminIsAllowedTargetSystem(bad)) << bad;
  }
  // Walks the registry itself, so a system added there is checked as an upload target without
  // touching this test.
  for (int i = 0; i < kSystemRegistryCount; ++i) EXPECT_TRUE(WebAdminIsAllowedTargetSystem(kSystemRegistry[i].key));
}

TEST(WebFileNames, ContentChecks) {
  // A Git LFS pointer: the short text a checkout holds in place of a large file when the real
  // content was not fetched. It must be refused even under a name like "a.nes", whose content is
  // otherwise free.
  const std::string lfs = "version https://git-lfs.github.com/spec/v1\noid sha256:abc\nsize 12\n";
  // The signature must be there in full: 4 bytes for zip, 8 for chd ("MComprH" is one short) and 6
  // for 7z. "PK\x05\x06", the start of an empty zip archive, is not accepted. A rar file gets no
  // signature check, as its row shows, and the test for web pages is case-sensitive, so "<HTML>"
  // passes. The "a.txt" row fails by its extension, not its content.
  struct Case {
    const char* name;
    std::string body;
    bool ok;
  } const cases[] = {
      {"a.zip", std::string("PK\x03\x04rest", 8), true},
      {"a.ZIP", "PK\x05\x06", false},
      {"a.zip", "PK", false},
      {"a.chd", "MComprHD....", true},
      {"a.chd", "MComprH", false},
      {"a.7z", "7z\xBC\xAF\x27\x1C..", true},
      {"a.7z", "7z\xBC\xAF", false},
      {"a.rar", "anything at all", true},
      {"a.nes", "x", true},
      {"a.nes", "", false},
      {"a.nes", lfs, false},
      {"a.zip", lfs, false},
      {"a.nes", "<!DOCTYPE html><html></html>", false},
      {"a.nes", "<html><body>not found</body></html>", false},
      {"a.nes", "<HTML><body>upper case</body></HTML>", true},
      {"a.txt", "x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WebAdminValidateMagicAndContent(c.name, c.body.data(), c.body.size()), c.ok)
        << c.name << " " << JsonQuote(c.body);
  }
  // A null pointer with size 0 must be turned down as empty content, without reading from the
  // pointer.
  EXPECT_FALSE(WebAdminValidateMagicAndContent("a.nes", nullptr, 0));
}

TEST(WebFileNames, SizeTexts) {
  // The unit is chosen from the exact byte count before rounding, so 1073741823, one byte short of
  // a gigabyte, stays in MB and rounds up to "1024.0 MB". KB and MB have one decimal, GB two.
  struct Case {
    uint64_t bytes;
    const char* text;
  } const cases[] = {{0, "0 B"},          {1023, "1023 B"},          {1024, "1.0 KB"},
                     {1536, "1.5 KB"},    {1048576, "1.0 MB"},       {1073741823ull, "1024.0 MB"},
                     {1073741824ull, "1.00 GB"}, {5368709120ull, "5.00 GB"}};
  for (const Case& c : cases) EXPECT_EQ(WebAdminSizeText(c.bytes), c.text) << c.bytes;
}

// ---- Uploads ----------------------------------------------------------------------------

TEST_F(WebFilesTest, UploadsLandInTheSystemOrBiosFolderAndShowInTheList) {
  // Clears the toast first, so the check further down can only be met by a message this upload has
  // set.
  CoreSetToast("", 0);
  WebTestReply r = Upload("SNES", "Mario (USA).sfc", kGame);
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body, "{\"ok\":true}");
  EXPECT_EQ(TestReadFile("roms/SNES/Mario (USA).sfc"), kGame);
  EXPECT_STREQ(CoreGetToast(), "ARQUIVO RECEBIDO VIA WI-FI!");
  EXPECT_EQ(RomNames("SNES"), std::vector<std::string>{"Mario (USA).sfc"});

  // A trailing dot and blank are dropped; the same name again replaces the file.
  ASSERT_EQ(Upload("SNES", "Mario (USA).sfc. ", "new").status, 200);
  EXPECT_EQ(TestReadFile("roms/SNES/Mario (USA).sfc"), "new");

  // BIOS targets land in the top-level "bios" folder, with "bios/dc" as a real subfolder, and not
  // under "roms" like a system's games.
  ASSERT_EQ(Upload("bios", "scph5501.bin", kGame).status, 200);
  ASSERT_EQ(Upload("bios/dc", "dc_boot.bin", kGame).status, 200);
  // The "target" parameter stands in when "system" is empty.
  ASSERT_EQ(Post("/api/upload?system=&target=NES&filename=pad.nes", kGame, cookie_, csrf_).status, 200);
  // The full listing shows that the second upload replaced the first: neither a file with the
  // trailing dot in its name nor a leftover temporary is there.
  EXPECT_EQ(AllFiles(), (std::vector<std::string>{"bios/dc/dc_boot.bin", "bios/scph5501.bin", "roms/NES/pad.nes",
                                                  "roms/SNES/Mario (USA).sfc"}));
}

TEST_F(WebFilesTest, UploadsJoinAnExistingCollectionAndBiosNeverGoesToTheOldFolder) {
  // The system key is "GB", but its games already sit in a folder called "GameBoy" under
  // "app/roms". The upload has to join them there, since opening a new "roms/GB" would split the
  // collection over two folders.
  fs::create_directories("app/roms/GameBoy");
  fs::create_directories("app/bios");
  fs::create_directories("ports");
  ASSERT_EQ(Upload("GB", "tetris.gb", kGame).status, 200);
  // A zip name needs the zip signature at its start, so kGame would not do as the body here.
  ASSERT_EQ(Upload("Ports", "port.zip", "PK\x03\x04zip").status, 200);
  // "app/bios" exists and "bios" does not, yet the upload must create "bios" and leave the old
  // folder alone. That differs from games, which do join the folder under "app".
  ASSERT_EQ(Upload("bios", "coleco.rom", kGame).status, 200);
  EXPECT_EQ(TestReadFile("app/roms/GameBoy/tetris.gb"), kGame) << "the games the list already finds";
  EXPECT_TRUE(fs::exists("ports/port.zip"));
  EXPECT_TRUE(fs::exists("bios/coleco.rom"));
  EXPECT_FALSE(fs::exists("roms/GB"));
  EXPECT_EQ(RomNames("GB"), std::vector<std::string>{"tetris.gb"});
}

TEST_F(WebFilesTest, RefusedUploadsWriteNothing) {
  // The targets are kept encoded so a row can send exact bytes such as "%00" or "%5C"; the rules
  // apply to the decoded values. Names, extensions, content and systems are all refused with the
  // same error, so the reply does not tell which rule was broken.
  struct Case {
    std::string target;  // raw query, still encoded
    std::string body;
    int status;
    const char* error;
  } const cases[] = {
      {"system=NES&filename=..%2F..%2Fevil.nes", kGame, 400, "invalid_upload_parameters"},
      {"system=NES&filename=%2Fetc%2Fevil.nes", kGame, 400, "invalid_upload_parameters"},
      {"system=NES&filename=a%5Cb.nes", kGame, 400, "invalid_upload_parameters"},
      {"system=NES&filename=.profile.nes", kGame, 400, "invalid_upload_parameters"},
      {"system=NES&filename=a%00.nes", kGame, 400, "invalid_upload_parameters"},
      {"system=NES&filename=%3Cimg%20src%3Dx%3E.nes", kGame, 400, "invalid_upload_parameters"},
      {"system=NES&filename=run.sh", kGame, 400, "invalid_upload_parameters"},
      {"system=NES&filename=kick34005.A500", kGame, 400, "invalid_upload_parameters"},
      {"system=NES&filename=a.zip", kGame, 400, "invalid_upload_parameters"},
      {"system=NES&filename=a.nes", "", 400, "invalid_upload_parameters"},
      {"system=NES&filename=a.nes", "<!DOCTYPE html><p>", 400, "invalid_upload_parameters"},
      {"system=nes&filename=a.nes", kGame, 400, "invalid_upload_parameters"},
      {"system=..%2Fetc&filename=a.nes", kGame, 400, "invalid_upload_parameters"},
      {"system=bios%2F..&filename=a.bin", kGame, 400, "invalid_upload_parameters"},
      {"filename=a.nes", kGame, 400, "invalid_upload_parameters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const WebTestReply r = Post("/api/upload?" + c.target, c.body, cookie_, csrf_);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, std::string("{\"error\":\"") + c.error + "\"}");
  }
  EXPECT_EQ(AllFiles(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists("roms")) << "no folder is made for a refused upload";
}

TEST_F(WebFilesTest, UploadThroughALinkOutOfTheFolderIsRefused) {
  fs::create_directories("roms/NES");
  fs::create_directories("outside");
  TestWriteFile("outside/victim.nes", "keep");
  // A relative link is resolved from the folder that holds it, so "../../" climbs from "roms/NES"
  // to the working directory.
  fs::create_symlink("../../outside/victim.nes", "roms/NES/victim.nes");
  // The name itself breaks no rule; what is refused is where the path leads once the link is
  // followed. That is why the answer is 403 with an error of its own and not the 400 for bad
  // parameters.
  const WebTestReply r = Upload("NES", "victim.nes", kGame);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "{\"error\":\"path_boundary_violation\"}");
  EXPECT_EQ(TestReadFile("outside/victim.nes"), "keep");
  // A folder that is itself a link (games kept on another disk) is fine.
  fs::create_directories("disk/GBA");
  fs::create_directories("roms");
  // Here the system folder is the link, not the file, so the boundary has to be measured from
  // where that folder really lies. Measuring from "roms" would refuse the upload below.
  fs::create_symlink("../disk/GBA", "roms/GBA");
  EXPECT_EQ(Upload("GBA", "a.gba", kGame).status, 200);
  EXPECT_EQ(TestReadFile("disk/GBA/a.gba"), kGame);
}

TEST_F(WebFilesTest, UploadCutOffMidwayLeavesNothingBehind) {
  fs::create_directories("roms/NES");
  // The request is written by hand because its Content-Length must not match what is sent: it
  // announces 200000 bytes and 100000 follow, so the server is still waiting for the rest when the
  // connection closes.
  const std::string head = "POST /api/upload?system=NES&filename=big.nes HTTP/1.1\r\nHost: " + host_ +
                           "\r\nCookie: quindral_sid=" + cookie_ + "\r\nX-CSRF-Token: " + csrf_ +
                           "\r\nContent-Length: 200000\r\n\r\n";
  const int fd = WebTestConnect(kAddr, port_);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WebTestSendAll(fd, head + std::string(100000, 'x')));
  close(fd);
  // The server is free again once it dropped the half request.
  const WebTestReply after = Get("/api/roms?system=NES", cookie_);
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.body, "{\"system\":\"NES\",\"roms\":[]}");
  // The list route leaves out names that start with a dot, so an empty list alone would not rule
  // out a hidden temporary; the walk over the disk does.
  EXPECT_EQ(AllFiles(), std::vector<std::string>{});
}

TEST_F(WebFilesTest, AFullDiskIsReportedAndKeepsTheOlderFile) {
  fs::create_directories("roms/NES");
  TestWriteFile("roms/NES/game.nes", "old game");
  WebTestReply r;
  {
    // A cap of 4096 bytes against a body of 20000 makes the write fail partway, as on a full disk.
    // The block ends the limit before the last upload, which needs to write again, and r is
    // declared outside so the reply outlives it.
    TestFileSizeLimit limit(4096);
    r = Upload("NES", "game.nes", std::string(20000, 'n'));
  }
  EXPECT_EQ(r.status, 507) << r.raw;
  EXPECT_EQ(r.body, "{\"error\":\"disk_full\"}");
  // The older game must survive with its content intact, so the new data can't be written straight
  // over it: a failure partway would have destroyed it.
  EXPECT_EQ(TestReadFile("roms/NES/game.nes"), "old game");
  EXPECT_EQ(AllFiles(), std::vector<std::string>{"roms/NES/game.nes"}) << "the partial file is removed";
  EXPECT_EQ(Upload("NES", "game.nes", "new game").status, 200) << "space back, the upload works";
}

TEST_F(WebFilesTest, AFolderThatCannotBeMadeIsReported) {
  // A plain file called "roms" makes it impossible to create "roms/NES". This is reported as 500
  // "write_failed", apart from the 507 for a full disk.
  TestWriteFile("roms", "a file where the games folder should be");
  const WebTestReply r = Upload("NES", "a.nes", kGame);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "{\"error\":\"write_failed\"}");
  EXPECT_EQ(AllFiles(), std::vector<std::string>{"roms"});
}

TEST_F(WebFilesTest, FileRoutesNeedTheSessionAndTheToken) {
  // A missing session gives 401, while a valid session without the token gives 403. The deletion
  // gets 403 even with a bare "{}" as its body, so the token is judged before the content of the
  // request.
  EXPECT_EQ(Get("/api/roms?system=NES", "").status, 401);
  EXPECT_EQ(Get("/api/bios", "").status, 401);
  EXPECT_EQ(Post("/api/upload?system=NES&filename=a.nes", kGame, cookie_, "").status, 403);
  EXPECT_EQ(Post("/api/roms/delete", "{}", cookie_, "").status, 403);
  EXPECT_EQ(AllFiles(), std::vector<std::string>{});
}

// ---- Deletion ------------------------------------------------------------------------------

TEST_F(WebFilesTest, DeletionRemovesListedGamesOnly) {
  fs::create_directories("roms/NES/empty");
  fs::create_directories("roms/NES/full");
  fs::create_directories("roms/NES/bios");
  fs::create_directories("outside");
  TestWriteFile("roms/NES/a.nes", "x");
  TestWriteFile("roms/NES/full/disc.cue", "x");
  TestWriteFile("roms/NES/notes.txt", "x");
  TestWriteFile("outside/victim.nes", "keep");
  fs::create_symlink("../../outside/victim.nes", "roms/NES/link.nes");

  // The rows run in order on the same tree, so they can't be shuffled: the first deletes "a.nes"
  // and the second then gets 404 for it. A folder goes only when empty. "notes.txt" and "bios" do
  // exist but are not listed as games, so they get the same 404 as a missing name.
  struct Case {
    std::string system, name;
    int status;
    std::string body;
  } const cases[] = {
      {"NES", "a.nes", 200, "{\"ok\":true}"},
      {"NES", "a.nes", 404, "{\"error\":\"file_not_found\"}"},
      {"NES", "empty", 200, "{\"ok\":true}"},
      {"NES", "full", 409, "{\"error\":\"folder_not_empty\"}"},
      {"NES", "link.nes", 200, "{\"ok\":true}"},
      {"NES", "notes.txt", 404, "{\"error\":\"file_not_found\"}"},
      {"NES", "bios", 404, "{\"error\":\"file_not_found\"}"},
      {"NES", "../../outside/victim.nes", 400, "{\"error\":\"invalid_delete_params\"}"},
      {"NES", "..", 400, "{\"error\":\"invalid_delete_params\"}"},
      {"NES", ".", 400, "{\"error\":\"invalid_delete_params\"}"},
      {"NES", "", 400, "{\"error\":\"invalid_delete_params\"}"},
      {"NES", "full/disc.cue", 400, "{\"error\":\"invalid_delete_params\"}"},
      {"nes", "a.nes", 400, "{\"error\":\"invalid_delete_params\"}"},
      {"../outside", "victim.nes", 400, "{\"error\":\"invalid_delete_params\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.system + " " + c.name);
    const WebTestReply r = Delete(c.system, c.name);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
  // Wrong JSON types count as bad parameters too: a "system" given as the number 1 is refused, not
  // turned into text.
  for (const char* body : {"", "[]", "{\"system\":1,\"filename\":\"a.nes\"}", "not json"}) {
    EXPECT_EQ(Post("/api/roms/delete", body, cookie_, csrf_).status, 400) << body;
  }
  EXPECT_EQ(TestReadFile("outside/victim.nes"), "keep") << "a link is removed, never followed";
  EXPECT_EQ(AllFiles(), (std::vector<std::string>{"outside/victim.nes", "roms/NES/full/disc.cue", "roms/NES/notes.txt"}));
  // This folder is empty, so the listing above could not show whether it survived.
  EXPECT_TRUE(fs::is_directory("roms/NES/bios"));
}

// ---- ROM list -----------------------------------------------------------------------------------

TEST_F(WebFilesTest, RomListIsSortedWithSizesAndLaunchPaths) {
  fs::create_directories("roms/NES/Zfolder");
  fs::create_directories("ports/SomePort");
  // The sizes 1536 and 1023 lie on either side of 1024, so both the "KB" and the plain "B" text
  // come up in the reply.
  TestWriteFile("roms/NES/b.nes", std::string(1536, 'b'));
  TestWriteFile("roms/NES/a.nes", std::string(1023, 'a'));
  TestWriteFile("roms/NES/B.nes", "x");
  TestWriteFile("roms/NES/readme.txt", "x");
  TestWriteFile("roms/NES/.hidden.nes", "x");
  TestWriteFile("roms/NES/<img src=x onerror=alert(1)>.nes", "x");
  TestWriteFile("ports/run.sh", "x");

  JsonValue doc = GetJson("/api/roms?system=NES");
  EXPECT_EQ(doc.Find("system")->text, "NES");
  // A reference into doc, so doc must stay alive and unchanged until the loop is done.
  const std::vector<JsonValue>& roms = doc.Find("roms")->items;
  // Names sort by byte value, so "<" comes before capitals and capitals before small letters, and
  // folders stand among the files with size 0. "readme.txt" and ".hidden.nes" are missing from the
  // rows because the list leaves them out. A name with markup that an upload would refuse is still
  // listed exactly as it is on disk.
  struct Row {
    const char* name;
    double size;
    const char* size_str;
  } const expected[] = {{"<img src=x onerror=alert(1)>.nes", 1, "1 B"},
                        {"B.nes", 1, "1 B"},
                        {"Zfolder", 0, "0 B"},
                        {"a.nes", 1023, "1023 B"},
                        {"b.nes", 1536, "1.5 KB"}};
  // Must be an ASSERT: with more entries than rows, the loop would read past the end of expected.
  ASSERT_EQ(roms.size(), sizeof expected / sizeof expected[0]);
  for (size_t i = 0; i < roms.size(); ++i) {
    EXPECT_EQ(roms[i].Find("name")->text, expected[i].name);
    EXPECT_EQ(roms[i].Find("size_bytes")->number, expected[i].size);
    EXPECT_EQ(roms[i].Find("size_str")->text, expected[i].size_str);
    EXPECT_EQ(roms[i].Find("path")->text, std::string("roms/NES/") + expected[i].name);
  }
  // The ports list shows folders and scripts, although "run.sh" would be refused as an upload.
  EXPECT_EQ(RomNames("Ports"), (std::vector<std::string>{"SomePort", "run.sh"}));
  EXPECT_EQ(RomNames("ports"), RomNames("Ports"));
  EXPECT_EQ(Get("/api/roms?system=SNES", cookie_).body, "{\"system\":\"SNES\",\"roms\":[]}");
  // An unknown system is answered with status 200 and an empty "roms" beside the error, so a
  // client that reads only the list still finds one.
  for (const char* bad : {"/api/roms", "/api/roms?system=nes", "/api/roms?system=..%2Froms%2FNES"}) {
    const WebTestReply r = Get(bad, cookie_);
    EXPECT_EQ(r.status, 200) << bad;
    EXPECT_EQ(r.body, "{\"error\":\"invalid_system\",\"roms\":[]}") << bad;
  }
}

// ---- BIOS audit ---------------------------------------------------------------------------------

TEST_F(WebFilesTest, BiosAuditMarksFilesAboveTheMinimumSizeAsPresent) {
  fs::create_directories("bios/np2kai");
  // One byte makes the difference: 257 counts as present and 256 does not, so the size must be
  // above 256.
  TestWriteFile("bios/scph5501.bin", std::string(257, 'b'));
  TestWriteFile("bios/scph5500.bin", std::string(256, 'b'));  // too small to be a BIOS
  TestWriteFile("bios/dc_boot.bin", std::string(2048, 'd'));  // root counts for a subfolder row
  TestWriteFile("bios/bios.rom", std::string(300, 'r'));      // the subfolder wins over the root
  TestWriteFile("bios/np2kai/bios.rom", std::string(400, 'r'));
  fs::create_directories("bios/coleco.rom");                  // a folder is no file
  TestWriteFile("app/bios/sega_101.bin", std::string(999, 's'));  // not used while "bios" exists

  for (const char* route : {"/api/bios", "/api/bios-audit"}) {
    SCOPED_TRACE(route);
    JsonValue doc = GetJson(route);
    EXPECT_EQ(doc.Find("folder")->text, "bios");
    const std::vector<JsonValue>& items = doc.Find("items")->items;
    // An ASSERT because the fixed indexes below reach up to 25. They also pin the order of the
    // rows, so adding or moving one means adjusting these numbers.
    ASSERT_EQ(items.size(), 26u);
    EXPECT_EQ(items[0].Find("system")->text, "PlayStation");
    EXPECT_EQ(items[0].Find("expected_md5")->text, "1e68c231d0896b7eadcad1d7d8e76129");
    EXPECT_TRUE(items[0].Find("required")->boolean);
    EXPECT_EQ(items[4].Find("subdir")->text, "dc");
    EXPECT_EQ(items[17].Find("expected_md5")->text, "");
    EXPECT_EQ(items[25].Find("filename")->text, "7800 BIOS (U).rom");
    EXPECT_FALSE(items[25].Find("required")->boolean);
    std::vector<std::string> present;
    for (const JsonValue& item : items) {
      if (item.Find("present")->boolean) {
        // The JSON number is a floating-point value; the cast makes it print as "257" and not
        // "257.000000".
        present.push_back(item.Find("filename")->text + "=" + std::to_string((long)item.Find("size_bytes")->number));
      } else {
        EXPECT_EQ(item.Find("size_bytes")->number, 0);
      }
    }
    // The names follow the order of the audit's rows, not the alphabet. The size 400 shows that
    // "bios.rom" was taken from "np2kai" and not from the root, where it has 300 bytes.
    EXPECT_EQ(present, (std::vector<std::string>{"scph5501.bin=257", "dc_boot.bin=2048", "bios.rom=400"}));
  }
}

TEST_F(WebFilesTest, BiosAuditFallsBackToTheOldFolderUntilTheFirstUpload) {
  // With neither folder on disk, the reply still names "bios", the place where an upload would go.
  EXPECT_EQ(GetJson("/api/bios").Find("folder")->text, "bios");
  TestWriteFile("app/bios/sega_101.bin", std::string(999, 's'));
  JsonValue doc = GetJson("/api/bios");
  EXPECT_EQ(doc.Find("folder")->text, "app/bios");
  EXPECT_TRUE(doc.Find("items")->items[5].Find("present")->boolean);
  // This upload creates "bios", and from then on the whole audit reads that folder. The file left
  // in "app/bios" stops counting, so row 5 turns absent while row 6, the new file of 600 bytes,
  // becomes present.
  ASSERT_EQ(Upload("bios", "bios_CD_U.bin", kGame).status, 200);
  doc = GetJson("/api/bios");
  EXPECT_EQ(doc.Find("folder")->text, "bios");
  EXPECT_FALSE(doc.Find("items")->items[5].Find("present")->boolean);
  EXPECT_TRUE(doc.Find("items")->items[6].Find("present")->boolean);
  EXPECT_FALSE(fs::exists("app/bios/bios_CD_U.bin"));
}

}  // namespace
