// Drive save sync: the path rule, the local scan, the conflict rule, the
// listing, and whole runs against the fake Drive (uploads, downloads,
// conflict copies, a conflict met while a game runs, hostile answers).
#include <chrono>
#include <set>
#include <thread>

#include "../core/core_host_fixture.h"
#include "cloud_test_util.h"

namespace fs = std::filesystem;

namespace {

// Times in these tests are offsets from this fixed point. The fixture hands it over as the last
// sync, so kT0 - 10 counts as changed before that sync, while kT0 + 20 or Now() - 5 counts as
// changed after it.
constexpr int64_t kT0 = 1700000000;  // a last sync in the past

int64_t Now() { return (int64_t)time(nullptr); }

// Runs one sync on the calling thread and checks its outcome against expect_ok. The check is an
// EXPECT, so the report and the error text still reach the caller after a mismatch.
// CloudSyncRunNow leaves the stored last sync where it was: the tests below still find kT0 there
// after a SyncRun.
CloudSyncReport SyncRun(bool expect_ok = true, std::string* error_out = nullptr) {
  CloudSyncReport report;
  std::string error;
  const bool ok = CloudSyncRunNow("", &report, &error);
  EXPECT_EQ(ok, expect_ok) << error;
  if (error_out) *error_out = error;
  return report;
}

// Every file under the working folder, relative paths.
std::set<std::string> FilesUnder(const std::string& dir) {
  std::set<std::string> out;
  std::error_code ec;
  // The error_code forms keep the walk from throwing. A missing folder gives an empty set, and a
  // read error midway ends the walk with what was found so far. Folders themselves are not listed.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) out.insert(fs::relative(it->path(), dir).string());
  return out;
}

}  // namespace

// A save path has exactly three parts: saves, one system folder and a file name with a known save
// extension in either letter case. Under Config only the three listed names pass, so the token
// file and cloud.cfg never leave the machine.
TEST(CloudPathRule, OnlySavesOfSystemFoldersAndThreeSettingsFiles) {
  // The two last cases fix the length limit: 10 + 226 + 4 = 240 bytes pass and 10 + 230 + 4 = 244
  // do not. UTF-8 bytes above 0x7f are accepted in names, while control characters, a colon, a
  // question mark and a bar are refused.
  struct Case {
    std::string path;
    bool allowed;
  } cases[] = {
      {"saves/NES/game.srm", true},
      {"saves/NES/game.SRM", true},
      {"saves/PlayStation/card.mcd", true},
      {"saves/N64/x.eep", true},
      {"saves/GBA/a.b.sav", true},
      {"saves/Sys/\xc3\xa9t\xc3\xa9.sav", true},
      {"Config/quindral.cfg", true},
      {"Config/favorites.txt", true},
      {"Config/recent.txt", true},
      {"Config/cloud.cfg", false},
      {"Config/cloud_token.bin", false},
      {"saves/NES/game.state0", false},
      {"saves/NES/game.srm.bak", false},
      {"saves/NES/game.srm.conflito", false},
      {"saves/NES/game.srm.tmp", false},
      {"saves/NES/.hidden.srm", false},
      {"saves/NES/noext", false},
      {"saves/NES/sub/game.srm", false},
      {"saves//game.srm", false},
      {"saves/game.srm", false},
      {"saves/NES/", false},
      {"saves/../x.srm", false},
      {"saves/NES/..srm", false},
      {"/saves/NES/a.srm", false},
      {"\\saves\\NES\\a.srm", false},
      {"saves/NES/a:b.srm", false},
      {"saves/NES/a?.srm", false},
      {"saves/NES/a\x01.srm", false},
      {"saves/NES/a|b.srm", false},
      {"roms/NES/a.srm", false},
      {"", false},
      {"saves/NES/" + std::string(230, 'a') + ".srm", false},
      {"saves/NES/" + std::string(226, 'a') + ".srm", true},
  };
  for (const Case& c : cases) EXPECT_EQ(CloudSyncIsAllowedSyncPath(c.path), c.allowed) << c.path;
}

// The scan applies the path rule and adds limits of its own on size. Files are written in a
// different order from the expected one, so the sorted result can't come from creation order.
TEST(CloudScan, ListsSyncableSavesInPathOrder) {
  CloudTestWriteSave("saves/NES/b.srm", "b", kT0 + 5);
  CloudTestWriteSave("saves/NES/a.SRM", "a", kT0 + 6);
  // 16777216 bytes is the largest save listed; the next file is one byte over and is left out, and
  // so is an empty file.
  CloudTestWriteSave("saves/GBA/z.sav", std::string(16777216, 'z'), kT0);
  TestWriteFile("saves/GBA/big.sav", std::string(16777217, 'y'));
  TestWriteFile("saves/NES/empty.srm", "");
  TestWriteFile("saves/NES/.hidden.srm", "h");
  TestWriteFile("saves/NES/noext", "n");
  TestWriteFile("saves/NES/game.state0", "s");
  TestWriteFile("saves/NES/sub/deep.srm", "d");
  TestWriteFile("saves/.trash/x.srm", "t");
  TestWriteFile("saves/loose.srm", "l");
  fs::create_directories("elsewhere");
  TestWriteFile("elsewhere/linked.srm", "linked");
  // The link text is resolved from the link's own folder, saves/NES, so two steps up reach the
  // working folder. A link to a regular file is listed under the link's path, not under that of
  // its target.
  fs::create_symlink("../../elsewhere/linked.srm", "saves/NES/linked.srm");
  std::vector<CloudSaveEntry> entries;
  ASSERT_TRUE(CloudSyncScanLocalFiles("", entries));
  std::vector<std::string> paths;
  for (const auto& e : entries) paths.push_back(e.rel_path);
  // Order is by byte value of the whole path: GBA comes before NES, and within NES a.SRM comes
  // before b.srm. The checks by index below depend on this.
  EXPECT_EQ(paths, (std::vector<std::string>{"saves/GBA/z.sav", "saves/NES/a.SRM", "saves/NES/b.srm",
                                             "saves/NES/linked.srm"}));
  const CloudSaveEntry& a = entries[1];
  EXPECT_EQ(a.system_dir, "NES");
  EXPECT_EQ(a.game_stem, "a");
  // The digest covers the file's content, one byte here, and the time is the file's modification
  // time in whole seconds.
  EXPECT_EQ(a.sha256, CloudTestSha("a"));
  EXPECT_EQ(a.size_bytes, 1);
  EXPECT_EQ(a.modified_utc, kT0 + 6);
  EXPECT_EQ(a.playtime_sec, 0);
  EXPECT_EQ(entries[0].size_bytes, 16777216);

  // The vector still holds the four entries of the first scan. A count of 4 and not 8 shows that
  // the scan replaces the contents instead of adding to them.
  ASSERT_TRUE(CloudSyncScanLocalFiles(TestWorkDir(), entries));
  EXPECT_EQ(entries.size(), 4u) << "an explicit root reads the same";
  fs::create_directories("empty_root");
  // An existing root without saves is a success with no entries, whereas a root that does not
  // exist is a failure. A caller can therefore tell "no saves" from "could not look".
  EXPECT_TRUE(CloudSyncScanLocalFiles("empty_root", entries));
  EXPECT_TRUE(entries.empty());
  EXPECT_FALSE(CloudSyncScanLocalFiles("missing_root", entries));
}

// The results are 0 for nothing to do, 1 for upload, 2 for download and 3 for a conflict. Digests
// are looked at first: equal ones give 0 even with times 1 and 99, and an empty digest on one side
// makes the other side win whatever the times say.
TEST(CloudConflictRule, DigestsThenTimesSinceTheLastSync) {
  struct Case {
    const char *local_sha, *remote_sha;
    int64_t local_time, remote_time, last_sync;
    int expected;
  } cases[] = {
      {"", "", 5, 5, 0, 1},
      {"aa", "aa", 1, 99, 50, 0},
      {"aa", "", 1, 99, 0, 1},
      {"", "bb", 99, 1, 0, 2},
      {"aa", "bb", 60, 70, 50, 3},
      {"aa", "bb", 40, 70, 50, 2},
      {"aa", "bb", 70, 40, 50, 1},
      {"aa", "bb", 50, 70, 50, 2},  // not after the last sync: no conflict
      {"aa", "bb", 10, 20, 0, 2},   // never synced: newer wins
      {"aa", "bb", 20, 20, 0, 1},   // equal times upload
      {"aa", "bb", 30, 20, 0, 1},
  };
  // With a last sync of 50, times 60 and 70 both lie after it and give 3. Times 40 and 70 give 2,
  // since only the remote side changed. Exactly 50 does not count as changed. A last sync of 0
  // rules out a conflict, so 10 against 20 is simply won by the newer remote side.
  for (const Case& c : cases) {
    CloudSaveEntry l, r;
    l.sha256 = c.local_sha;
    r.sha256 = c.remote_sha;
    l.modified_utc = c.local_time;
    r.modified_utc = c.remote_time;
    EXPECT_EQ(CloudSyncEvaluateConflict(l, r, c.last_sync), c.expected)
        << c.local_sha << "/" << c.remote_sha << " " << c.local_time << "/" << c.remote_time << " " << c.last_sync;
  }
}

// Drive allows several files of one name, so the parser has to settle which entry stands for a
// path. Entries with an empty, missing or numeric id, without a name, or that are no object at all
// are passed over without failing the listing.
TEST(CloudListing, FilesByNameLaterWinsAndUnsafeIdsAreLeftOutByName) {
  std::map<std::string, DriveFile> files;
  std::string next, error;
  ASSERT_TRUE(CloudParseDriveListing(
      "{\"files\":[{\"id\":\"A1\",\"name\":\"saves/NES/a.srm\",\"appProperties\":{\"sha256\":\"s1\",\"mtime\":\"123\"}},"
      "{\"id\":\"B2\",\"name\":\"saves/NES/a.srm\",\"appProperties\":{\"mtime\":\"x\"}},"
      "{\"id\":\"\",\"name\":\"n\"},{\"id\":\"C3\"},{\"id\":5,\"name\":\"k\"},7,"
      "{\"id\":\"D-4_x\",\"name\":\"saves/GBA/b.sav\",\"appProperties\":{\"sha256\":\"s2\",\"mtime\":\"456\"}}],"
      "\"nextPageToken\":\"tok/+1\"}",
      files, next, error));
  EXPECT_EQ(next, "tok/+1");
  // An ASSERT, because operator[] below would quietly insert an empty entry for a name that is
  // absent.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files["saves/NES/a.srm"].id, "B2");
  // The later entry replaces the earlier one whole. B2 has no digest, so the result is empty and
  // not the "s1" left over from A1.
  EXPECT_EQ(files["saves/NES/a.srm"].entry.sha256, "");
  EXPECT_EQ(files["saves/GBA/b.sav"].entry.modified_utc, 456);
  // An id that could steer a request path is never used; its name is left
  // out whichever entry of that name comes first, and the rest is read.
  for (const char* id : {"a/b", "x?y", "..", "a b", "a%2Fb", "id#frag"}) {
    files.clear();
    std::set<std::string> unreadable;
    const std::string bad = std::string("{\"id\":") + JsonQuote(id) + ",\"name\":\"saves/NES/a.srm\"}";
    // The bad entry stands between two good ones of the same name. Neither OK1 before it nor OK2
    // after it may bring the name back, and only b.srm remains.
    EXPECT_TRUE(CloudParseDriveListing("{\"files\":[{\"id\":\"OK1\",\"name\":\"saves/NES/a.srm\"}," + bad +
                                           ",{\"id\":\"OK2\",\"name\":\"saves/NES/a.srm\"},"
                                           "{\"id\":\"B1\",\"name\":\"saves/NES/b.srm\"}]}",
                                       files, next, error, &unreadable))
        << id;
    EXPECT_EQ(unreadable, (std::set<std::string>{"saves/NES/a.srm"})) << id;
    ASSERT_EQ(files.size(), 1u) << id;
    EXPECT_EQ(files.begin()->second.id, "B1");
  }
  // Valid JSON of the wrong shape fails just as text that is no JSON does. An object without a
  // file list is accepted as an empty page.
  EXPECT_FALSE(CloudParseDriveListing("[1,2]", files, next, error));
  EXPECT_EQ(error, "resposta invalida");
  EXPECT_FALSE(CloudParseDriveListing("not json", files, next, error));
  EXPECT_TRUE(CloudParseDriveListing("{}", files, next, error));
}

// Two shapes of error answer are read: an object with status and message, and a plain string with
// an optional description. Both become "code: words". A numeric code alone, HTML or an empty body
// yields an empty string.
TEST(CloudServiceErrorText, TheServicesOwnWordsOnOneLine) {
  struct Case {
    const char* body;
    const char* said;
  };
  const Case cases[] = {
      {"{\"error\":{\"code\":403,\"status\":\"PERMISSION_DENIED\",\"message\":\"Rate limit\"}}",
       "PERMISSION_DENIED: Rate limit"},
      {"{\"error\":\"invalid_grant\",\"error_description\":\"Token has been expired or revoked.\"}",
       "invalid_grant: Token has been expired or revoked."},
      {"{\"error\":\"invalid_client\"}", "invalid_client"},
      {"{\"error\":{\"code\":404}}", ""},
      {"{\"error\":{\"message\":\"two\\nlines\\u0000\"}}", "two?lines?"},
      {"<html>Bad Gateway</html>", ""},
      {"", ""},
  };
  // Control characters become question marks, including a newline and an escaped NUL, so the text
  // can't break a log line.
  for (const Case& c : cases) EXPECT_EQ(CloudServiceError(c.body), c.said) << c.body;
  // A long text is cut to 200 bytes; here 500 are offered.
  EXPECT_EQ(CloudServiceError("{\"error\":\"" + std::string(500, 'x') + "\"}").size(), 200u);
}

// ---- Whole runs against the fake Drive ------------------------------------------------

class CloudRunTest : public CloudTest {
 protected:
  void SetUp() override {
    // The base fixture has to be ready before the site starts. A failed ASSERT in SetUp makes
    // gtest skip the test body, so no run goes out without its fake services.
    CloudTest::SetUp();
    ASSERT_TRUE(g_.Start(kT0));
  }
  CloudTestSite g_;
};

// One long sequence in which each step builds on the files and the Drive state left by the step
// before. The steps can't be reordered or run alone.
TEST_F(CloudRunTest, BackupChangeOnBothSidesNewerWinsAndBothChangedMakesAConflictCopy) {
  // Back up two battery saves.
  CloudTestWriteSave("saves/NES/one.srm", "one-v1", kT0 - 200);
  CloudTestWriteSave("saves/GBA/two.sav", "two-v1", kT0 - 100);
  CloudSyncReport r = SyncRun();
  EXPECT_EQ(r.uploaded, 2);
  EXPECT_EQ(r.synced_files, 2);
  const auto one = g_.site.DriveFileNamed("saves/NES/one.srm");
  EXPECT_EQ(one.content, "one-v1");
  EXPECT_EQ(one.sha256, CloudTestSha("one-v1"));
  // The modification time travels as decimal text beside the digest, so another machine can
  // compare times without downloading the content.
  EXPECT_EQ(one.mtime, std::to_string(kT0 - 200));
  EXPECT_EQ(one.parents, std::vector<std::string>{"appDataFolder"});
  EXPECT_EQ(g_.Count("POST", "/upload/drive/v3/files?uploadType=multipart"), 2u);

  // Nothing changed: nothing is transferred.
  const size_t before = g_.site.Requests().size();
  // Equal digests on both sides settle each file from the listing alone, which is why no content
  // request is made.
  r = SyncRun();
  EXPECT_EQ(r.uploaded + r.downloaded + r.conflicts, 0);
  EXPECT_EQ(g_.site.Requests().size() - before, 2u) << "the refresh and one listing page";

  // One changed here, the other on another machine.
  CloudTestWriteSave("saves/NES/one.srm", "one-v2-local", kT0 - 50);
  const auto two = g_.site.DriveFileNamed("saves/GBA/two.sav");
  // Save two is now kT0 - 10 on Drive against kT0 - 100 here, and save one is kT0 - 50 here
  // against kT0 - 200 on Drive. All four times lie before the last sync, so the newer side wins in
  // each case and neither is a conflict.
  g_.site.UpdateDriveFile(two.id, "two-v2-remote", CloudTestSha("two-v2-remote"), std::to_string(kT0 - 10));
  r = SyncRun();
  EXPECT_EQ(r.uploaded, 1);
  EXPECT_EQ(r.downloaded, 1);
  EXPECT_EQ(r.conflicts, 0);
  EXPECT_EQ(r.synced_files, 2) << "a save replaced by its download counts once";
  EXPECT_EQ(g_.site.DriveFileNamed("saves/NES/one.srm").content, "one-v2-local");
  EXPECT_EQ(TestReadFile("saves/GBA/two.sav"), "two-v2-remote");
  EXPECT_EQ(TestReadFile("saves/GBA/two.sav.bak"), "two-v1") << "the replaced save is kept";
  bool patched = false;
  // An existing file is changed in place by its id, which keeps Drive from gathering a second file
  // of the same name. The metadata must not name parents, because Drive takes that field only when
  // a file is created.
  for (const FakeHttpsRequest& req : g_.site.Requests())
    if (req.method == "PATCH") {
      patched = true;
      EXPECT_EQ(req.path, "/upload/drive/v3/files/" + one.id + "?uploadType=multipart");
      EXPECT_EQ(req.body.find("parents"), std::string::npos);
      EXPECT_EQ(req.Header("Authorization").rfind("Bearer at-", 0), 0u);
    }
  EXPECT_TRUE(patched);

  // Both changed since the last sync: the remote version is kept beside.
  CloudTestWriteSave("saves/NES/one.srm", "one-v3-local", Now() - 5);
  // Both times are later than kT0, so the rule gives 3. The remote version is two seconds newer
  // and would otherwise have replaced the local one; instead it goes to the .conflito copy and the
  // local version is uploaded over it.
  g_.site.UpdateDriveFile(one.id, "one-v3-remote", CloudTestSha("one-v3-remote"), std::to_string(Now() - 3));
  r = SyncRun();
  EXPECT_EQ(r.conflicts, 1);
  EXPECT_EQ(TestReadFile("saves/NES/one.srm"), "one-v3-local");
  EXPECT_EQ(TestReadFile("saves/NES/one.srm.conflito"), "one-v3-remote");
  EXPECT_EQ(g_.site.DriveFileNamed("saves/NES/one.srm").content, "one-v3-local");
  EXPECT_EQ(g_.site.DriveFiles().size(), 2u) << "copies are never synced themselves";
}

// Names in a listing come from outside, so they must pass the path rule before they become local
// paths. Config/favorites.txt does pass that rule, yet this run does not fetch it either.
TEST_F(CloudRunTest, RemoteOnlySavesAreDownloadedIntoNewFoldersAndOthersLeftAlone) {
  // There is no local file, so the very old time of 10 does not matter: an empty local digest is
  // enough for a download. The NewSys folder is made on the way.
  g_.site.AddDriveFile("saves/NewSys/fresh.srm", "fresh", CloudTestSha("fresh"), "10");
  g_.site.AddDriveFile("Config/favorites.txt", "fav", "", "10");
  g_.site.AddDriveFile("saves/../evil.srm", "evil", "", "10");
  g_.site.AddDriveFile("saves/NES/../../evil.srm", "evil", "", "10");
  g_.site.AddDriveFile("/etc/evil.srm", "evil", "", "10");
  g_.site.AddDriveFile("saves/NES/x.srm.conflito", "c", "", "10");
  const CloudSyncReport r = SyncRun();
  EXPECT_EQ(r.downloaded, 1);
  EXPECT_EQ(r.synced_files, 1);
  EXPECT_EQ(TestReadFile("saves/NewSys/fresh.srm"), "fresh");
  // The whole working folder is compared and not just saves, because the names with ".." would
  // land beside it.
  std::set<std::string> written = FilesUnder(".");
  written.erase("quindral.log");  // the toasts' log
  EXPECT_EQ(written, (std::set<std::string>{"saves/NewSys/fresh.srm"}));
}

TEST_F(CloudRunTest, ListingPagesAreFollowedWithTheirTokenEncoded) {
  // Five files in pages of two take three listing requests: 2 + 2 + 1.
  g_.site.SetFakeGoogleOption("page_size", "2");
  for (int i = 0; i < 5; ++i) {
    const std::string data = "save" + std::to_string(i);
    g_.site.AddDriveFile("saves/NES/g" + std::to_string(i) + ".srm", data, CloudTestSha(data), "10");
  }
  const CloudSyncReport r = SyncRun();
  EXPECT_EQ(r.downloaded, 5);
  EXPECT_EQ(g_.Count("GET", "/drive/v3/files?"), 3u);
  bool token_seen = false;
  for (const FakeHttpsRequest& req : g_.site.Requests()) {
    // The first page is asked for without a token, so only the later requests are checked. The
    // slash and the plus must be percent-encoded; a bare plus in a query would be read as a space.
    if (req.path.find("pageToken=") == std::string::npos) continue;
    token_seen = true;
    EXPECT_NE(req.path.find("&pageToken=tok%2F%2B"), std::string::npos) << req.path;
  }
  EXPECT_TRUE(token_seen);
  // Request 0 is the token refresh that opens each run, so index 1 is the first listing page.
  EXPECT_NE(g_.site.Requests()[1].path.find(
                "/drive/v3/files?spaces=appDataFolder&pageSize=1000&fields=nextPageToken,files(id,name,appProperties)"),
            std::string::npos);
}

// The entry handed to DriveUpload still has the digest and time of "at-scan". The upload must
// describe what it really read: a stale digest on Drive would make every later download of this
// file fail its hash check.
TEST_F(CloudRunTest, UploadedDigestDescribesTheBytesSent) {
  CloudTestWriteSave("saves/NES/a.srm", "at-scan", kT0 - 10);
  std::vector<CloudSaveEntry> entries;
  ASSERT_TRUE(CloudSyncScanLocalFiles("", entries));
  // The game writes the file between the scan and the upload.
  CloudTestWriteSave("saves/NES/a.srm", "written-later", kT0 - 5);
  std::string access, used, reason, error, sha;
  // DriveUpload is called outside a run here, so the test has to fetch the access token itself.
  ASSERT_TRUE(CloudRefreshAccessToken(access, used, reason, nullptr));
  ASSERT_TRUE(DriveUpload(access, "saves/NES/a.srm", entries[0], "", error, &sha, nullptr)) << error;
  const auto f = g_.site.DriveFileNamed("saves/NES/a.srm");
  EXPECT_EQ(f.content, "written-later");
  EXPECT_EQ(f.sha256, CloudTestSha("written-later"));
  EXPECT_EQ(f.mtime, std::to_string(kT0 - 5));
  // The caller gets the digest of the sent bytes back, not the one from the scan.
  EXPECT_EQ(sha, f.sha256);
}

// Each case breaks one request and expects the run to fail with exactly that reason. The third
// case repeats the same page token without end; the run must stop on it instead of listing
// forever.
TEST_F(CloudRunTest, FailuresEndTheRunWithTheirReason) {
  CloudTestWriteSave("saves/NES/a.srm", "local", kT0 - 10);
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* body;
    const char* reason;
  } cases[] = {
      {"GET", "/drive/v3/files", 500, "{}", "lista HTTP 500"},
      {"GET", "/drive/v3/files", 200, "[]", "resposta invalida"},
      {"GET", "/drive/v3/files", 200, "{\"files\":[],\"nextPageToken\":\"same\"}", "resposta invalida"},
      {"POST", "/upload/drive/v3/files", 403, "{}", "envio HTTP 403"},
      {"POST", "/token", 401, "{}", "login expirado"},
  };
  // The order of the cases matters little to the save: the first three fail at the listing, so
  // a.srm is still missing on Drive when the fourth case needs an upload to refuse.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // A fixed route takes precedence over the fake Drive for its method and path, until it is
    // removed below.
    g_.site.Route(c.method, c.path, c.status, c.body);
    std::string error;
    SyncRun(false, &error);
    EXPECT_EQ(error, c.reason);
    g_.site.RemoveRoute(c.method, c.path);  // back to the fake Drive
  }
}

// An entry with an unusable id still proves that the name exists on Drive. Treating a.srm as
// absent would upload a duplicate, so the save is neither sent nor fetched, and the other two go
// on as usual.
TEST_F(CloudRunTest, AnUnreadableIdLeavesThatSaveOutAndTheRunGoesOn) {
  CloudTestWriteSave("saves/NES/a.srm", "a-local", kT0 - 10);
  CloudTestWriteSave("saves/NES/b.srm", "b-local", kT0 - 10);
  // The real id is needed because only the listing is replaced below; the content of r is still
  // fetched from the fake Drive.
  const std::string rid = g_.site.AddDriveFile("saves/NES/r.srm", "r-remote", CloudTestSha("r-remote"), "10");
  // A listing with one entry whose id cannot be used, named like a local save.
  g_.site.Route("GET", "/drive/v3/files", 200,
                "{\"files\":[{\"id\":\"a/../b\",\"name\":\"saves/NES/a.srm\"},"
                "{\"id\":\"" + rid + "\",\"name\":\"saves/NES/r.srm\",\"appProperties\":{\"sha256\":\"" +
                    CloudTestSha("r-remote") + "\",\"mtime\":\"10\"}}]}");
  const CloudSyncReport r = SyncRun();
  EXPECT_EQ(r.uploaded, 1) << "b went up";
  EXPECT_EQ(r.downloaded, 1) << "r came down";
  EXPECT_EQ(TestReadFile("saves/NES/r.srm"), "r-remote");
  EXPECT_EQ(g_.site.DriveFileNamed("saves/NES/b.srm").content, "b-local");
  // An empty id in the returned record means that no file of that name was found.
  EXPECT_TRUE(g_.site.DriveFileNamed("saves/NES/a.srm").id.empty()) << "no second copy beside the unreadable entry";
  EXPECT_EQ(TestReadFile("saves/NES/a.srm"), "a-local");
  EXPECT_NE(ReadLog().find("[INFO] [CLOUD] lista: entrada com id de arquivo invalido ignorada: saves/NES/a.srm\n"),
            std::string::npos)
      << ReadLog();
}

// A game started while a run goes on: the save whose download was under way
// is not replaced, and no later remote version is fetched while it runs; the
// next run after the game brings both.
TEST_F(CloudRunTest, AGameStartedDuringARunHasNoSaveReplaced) {
  CloudTestWriteSave("saves/NES/a.srm", "a-old", kT0 - 100);
  CloudTestWriteSave("saves/NES/b.srm", "b-old", kT0 - 100);
  g_.site.AddDriveFile("saves/NES/a.srm", "a-new", CloudTestSha("a-new"), std::to_string(kT0 - 10));
  g_.site.AddDriveFile("saves/NES/b.srm", "b-new", CloudTestSha("b-new"), std::to_string(kT0 - 10));
  g_.site.AddDriveFile("saves/GBA/c.sav", "c-new", CloudTestSha("c-new"), std::to_string(kT0 - 10));
  // Transfers stay held until this file is removed, which gives the game time to start in the
  // middle of the first download.
  const std::string hold = g_.HoldTransfers();
  CloudSyncReport report;
  std::string error;
  bool ok = false;
  // The thread writes ok, report and error, so the test reads them only after the join.
  std::thread run([&] { ok = CloudSyncRunNow("", &report, &error); });
  // The first download (a) is under way when the game starts.
  const bool asked = WaitUntil([&] { return g_.Count("GET", "/drive/v3/files/") >= 1; }, 20000);
  // No ASSERT may leave the test while the thread can still be joined, since destroying such a
  // std::thread ends the process. A failed wait is remembered here and asserted after the join.
  if (asked) {
    CloudSyncSetAutoSync(false);  // the game's unload starts no run of its own
    EXPECT_TRUE(InstallTestCore());
    EXPECT_TRUE(CoreRequestLoad(WriteTestRom().c_str(), kTestCoreId));
    EXPECT_TRUE(WaitForGameRunning());
  }
  // The hold has to go before the join, or the run would be left waiting on its held download.
  fs::remove(hold);
  run.join();
  ASSERT_TRUE(asked);
  EXPECT_TRUE(ok) << error;
  EXPECT_EQ(report.downloaded, 0);
  EXPECT_EQ(report.skipped, 3) << "a at its replacement, b and c before their downloads";
  EXPECT_EQ(TestReadFile("saves/NES/a.srm"), "a-old");
  EXPECT_EQ(TestReadFile("saves/NES/b.srm"), "b-old");
  EXPECT_FALSE(fs::exists("saves/GBA/c.sav"));
  // The bytes of a did arrive, so giving up at the replacement must also clear the temporary file.
  EXPECT_FALSE(fs::exists("saves/NES/a.srm.tmp"));
  EXPECT_EQ(g_.Count("GET", "/drive/v3/files/"), 1u) << "nothing more is fetched while the game runs";
  // The game has to be gone before the next run, which would otherwise skip the same three saves
  // again.
  CoreShutdown(false);

  const CloudSyncReport after = SyncRun();
  EXPECT_EQ(after.downloaded, 3);
  EXPECT_EQ(TestReadFile("saves/NES/a.srm"), "a-new");
  EXPECT_EQ(TestReadFile("saves/NES/b.srm"), "b-new");
  EXPECT_EQ(TestReadFile("saves/GBA/c.sav"), "c-new");
}

// Downloaded bytes are checked against the digest in the listing before they replace anything. No
// .bak may appear, as the old save was never moved aside, and no temporary file may stay behind.
TEST_F(CloudRunTest, ABadDownloadLeavesTheLocalSaveUntouched) {
  CloudTestWriteSave("saves/NES/a.srm", "old-local", kT0 - 100);
  const std::string id = g_.site.AddDriveFile("saves/NES/a.srm", "tampered", CloudTestSha("the real one"),
                                              std::to_string(kT0 - 10));
  std::string error;
  SyncRun(false, &error);
  EXPECT_EQ(error, "hash do download nao confere");
  EXPECT_EQ(TestReadFile("saves/NES/a.srm"), "old-local");
  EXPECT_FALSE(fs::exists("saves/NES/a.srm.tmp"));
  EXPECT_FALSE(fs::exists("saves/NES/a.srm.bak"));

  // A download that claims 2 GiB is refused before anything is written.
  g_.site.UpdateDriveFile(id, "new", CloudTestSha("new"), std::to_string(kT0 - 10));
  // The digest now matches the content, so the declared length of 2147483648 bytes is the only
  // cause of failure. It is reported like a lost connection.
  g_.site.SetFakeGoogleOption("declared_length", "2147483648");
  SyncRun(false, &error);
  EXPECT_EQ(error, "sem conexao");
  EXPECT_EQ(TestReadFile("saves/NES/a.srm"), "old-local");
  EXPECT_EQ(FilesUnder("saves"), (std::set<std::string>{"NES/a.srm"}));
}

TEST_F(CloudRunTest, ADownloadThatCannotBeWrittenSaysSo) {
  g_.site.AddDriveFile("saves/NES/a.srm", "remote", CloudTestSha("remote"), "10");
  // The folder holds something, so a plain remove can't clear it out of the way either. The run
  // must report a local write error, distinct from a network or hash error.
  fs::create_directories("saves/NES/a.srm.tmp/blocker");  // the temporary file cannot be made
  std::string error;
  SyncRun(false, &error);
  EXPECT_EQ(error, "escrita local");
  EXPECT_FALSE(fs::exists("saves/NES/a.srm"));
}

// Covers the case where a conflict can't be settled at once. The run during the game succeeds and
// moves the last sync forward, so the old sync time has to be remembered for this one save.
TEST_F(CloudRunTest, AConflictMetWhileAGameRunsIsResolvedAtTheNextSync) {
  CloudTestWriteSave("saves/NES/one.srm", "v1", kT0 - 100);
  // This run puts v1 on Drive but leaves the last sync at kT0, which is the value expected in the
  // pending file below.
  SyncRun();
  const auto one = g_.site.DriveFileNamed("saves/NES/one.srm");
  // Both sides change after the last sync.
  CloudTestWriteSave("saves/NES/one.srm", "v2-local", Now() - 20);
  g_.site.UpdateDriveFile(one.id, "v2-remote", CloudTestSha("v2-remote"), std::to_string(Now() - 10));

  ASSERT_TRUE(InstallTestCore());
  ASSERT_TRUE(CoreRequestLoad(WriteTestRom().c_str(), kTestCoreId));
  ASSERT_TRUE(WaitForGameRunning());
  // Automatic sync is turned off so that the unload in CoreShutdown starts no run; both runs are
  // then started by the test itself.
  CloudSyncSetAutoSync(false);
  CloudSyncTriggerAsync();
  ASSERT_TRUE(CloudSyncWaitIdleForTest(20000));
  EXPECT_STREQ(CloudSyncGetStatusString(), "Sincronizado");
  EXPECT_FALSE(fs::exists("saves/NES/one.srm.conflito")) << "nothing remote is written while a game runs";
  EXPECT_EQ(TestReadFile("saves/NES/one.srm"), "v2-local");
  EXPECT_EQ(g_.site.DriveFileNamed("saves/NES/one.srm").content, "v2-remote");
  EXPECT_GT(CloudLastSyncUtc(), kT0) << "the run moved the last sync past both changes";
  // Each line holds the last sync from before the run, a tab and the path. Without it both changes
  // would look older than the sync, and the remote version, ten seconds newer, would win without a
  // conflict copy.
  EXPECT_EQ(TestReadFile("Config/cloud_pending.txt"), std::to_string(kT0) + "\tsaves/NES/one.srm\n");
  CoreShutdown(false);

  // The next run (after the game) still sees both changes: a conflict copy,
  // not the newer one silently winning.
  CloudSyncTriggerAsync();
  ASSERT_TRUE(CloudSyncWaitIdleForTest(20000));
  // Measured from the remembered kT0, both sides have changed, so the rule gives 3 again. Now that
  // no game runs, the copy can be written and the local version uploaded.
  EXPECT_EQ(CloudSyncGetState(), 4);
  EXPECT_STREQ(CloudSyncGetStatusString(), "Conflito: copia salva como .conflito");
  EXPECT_EQ(TestReadFile("saves/NES/one.srm.conflito"), "v2-remote");
  EXPECT_EQ(TestReadFile("saves/NES/one.srm"), "v2-local");
  EXPECT_EQ(g_.site.DriveFileNamed("saves/NES/one.srm").content, "v2-local");
  EXPECT_FALSE(fs::exists("Config/cloud_pending.txt")) << "nothing is left pending";
}

// The same put-off conflict, but with only the files on disk to carry it over. Both the settings
// and the pending list are written by hand to stand for an earlier process.
TEST_F(CloudRunTest, APutOffConflictSurvivesARestart) {
  CloudTestWriteSave("saves/NES/one.srm", "v1", kT0 - 100);
  SyncRun();
  const auto one = g_.site.DriveFileNamed("saves/NES/one.srm");
  CloudTestWriteSave("saves/NES/one.srm", "v2-local", kT0 + 20);
  g_.site.UpdateDriveFile(one.id, "v2-remote", CloudTestSha("v2-remote"), std::to_string(kT0 + 30));
  // The last run put the conflict off during a game and moved the last sync
  // past both changes; then the program ended.
  CloudSyncResetForTest();
  CloudSyncSaveSecret("Config/cloud_token.bin", g_.refresh);
  // Against this last sync of kT0 + 60, the times kT0 + 20 and kT0 + 30 would give a plain
  // download. The pending line puts kT0 in its place, which makes both sides changed.
  TestWriteFile("Config/cloud.cfg", "google_client_id=test-client\nauto_sync=0\nlast_sync_utc=" +
                                        std::to_string(kT0 + 60) + "\n");
  TestWriteFile("Config/cloud_pending.txt", std::to_string(kT0) + "\tsaves/NES/one.srm\n");
  // The files are laid down after the reset and before this call, so what follows comes from disk
  // and not from memory of the first run.
  CloudSyncInit();
  EXPECT_EQ(CloudSyncGetState(), 2);
  CloudSyncTriggerAsync();
  ASSERT_TRUE(CloudSyncWaitIdleForTest(20000));
  EXPECT_EQ(CloudSyncGetState(), 4);
  EXPECT_EQ(TestReadFile("saves/NES/one.srm.conflito"), "v2-remote");
  EXPECT_EQ(g_.site.DriveFileNamed("saves/NES/one.srm").content, "v2-local");
  EXPECT_FALSE(fs::exists("Config/cloud_pending.txt"));
}
