// The shared HTTPS fetch, download and hash routines and the updater worker
// against a fake site on 127.0.0.1.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "maintenance/updater.h"
#include "support/fake_https.h"
#include "support/test_process.h"
#include "support/test_support.h"

void UpdaterSetExecutablePathForTest(const std::string& path);

namespace {

// Takes the digest from the sha256sum tool, so the updater's own hashing is compared with an
// independent result. The output starts with 64 hex digits, followed by the file name, which
// substr drops. The path goes between single quotes and so must not contain one.
std::string Sha256Of(const std::string& path) {
  std::string out;
  TestRunCommand("sha256sum '" + path + "'", &out);
  return out.substr(0, 64);
}

class UpdaterFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    UpdaterResetForTest();
    ASSERT_TRUE(site_.ok());
    site_.PointRemoteServicesHere();
  }
  void TearDown() override {
    UpdaterResetForTest();
    UpdaterSetExecutablePathForTest("");
  }
  // Publishes Idle first, so that a state left by the previous command is
  // never taken for this one's result, then gives the check (and download)
  // and waits for a state that is not on the way.
  UpdaterState Run(bool download) {
    // Only state, progress and message start afresh; the info already held is handed back
    // unchanged.
    UpdaterSetStateForTest((int)UpdaterState::Idle, 0, "", UpdaterGetInfo());
    UpdaterCheckAsync(true);
    if (download) UpdaterStartDownload();
    // UpdateAvailable is a final result for a check alone but a mere stage when a download was
    // also requested, so Run(false) returns on it and Run(true) keeps waiting.
    auto on_the_way = [download](UpdaterState s) {
      return s == UpdaterState::Idle || s == UpdaterState::Checking ||
             (download && (s == UpdaterState::UpdateAvailable || s == UpdaterState::Downloading));
    };
    UpdaterState s = UpdaterGetState();
    // 600 polls of 50 ms give about 30 s; after that the unfinished state is returned and the
    // caller's comparison fails.
    for (int i = 0; i < 600 && on_the_way(s); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      s = UpdaterGetState();
    }
    return s;
  }
  // Unlike Run, this gives no command and resets nothing: it returns at once if the state is
  // neither a nor b. Callers therefore name the state they start from as well as the one in
  // progress, since the worker may not have picked up the command yet.
  UpdaterState WaitWhile(UpdaterState a, UpdaterState b) {
    UpdaterState s = UpdaterGetState();
    for (int i = 0; i < 600 && (s == a || s == b); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      s = UpdaterGetState();
    }
    return s;
  }
  // As a member it outlives TearDown, so the updater is reset while the site still exists.
  FakeHttpsServer site_;
};

TEST_F(UpdaterFetch, GetStringAndDownloadFailWithoutTouchingAnything) {
  site_.Route("GET", "/ok", 200, "hello");
  site_.Route("GET", "/empty", 200, "");
  // One byte more than 8 MiB (8,388,609 bytes), which must count as a failure and not as a
  // shortened text.
  site_.Route("GET", "/big", 200, std::string((8u << 20) + 1, 'x'));
  std::string out = "old";
  EXPECT_TRUE(UpdaterHttpGetString(site_.Url("/ok"), out));
  EXPECT_EQ(out, "hello");
  for (const char* path : {"/missing", "/empty", "/big"}) {
    // Filled again on each round, so an empty result proves that the failed call cleared it.
    out = "old";
    EXPECT_FALSE(UpdaterHttpGetString(site_.Url(path), out)) << path;
    EXPECT_EQ(out, "") << path;
  }
  // Plain http and other schemes never reach curl.
  out = "old";
  EXPECT_FALSE(UpdaterHttpGetString("http://127.0.0.1:" + std::to_string(site_.port()) + "/ok", out));
  EXPECT_FALSE(UpdaterHttpGetString("file:///etc/passwd", out));
  // Given to curl as an argument, this would be read as its output-file option and not as an
  // address.
  EXPECT_FALSE(UpdaterHttpGetString("-o/tmp/x", out));

  ASSERT_TRUE(TestWriteFile("target.bin", "keep me"));
  EXPECT_FALSE(UpdaterHttpDownloadToFile(site_.Url("/missing"), "target.bin"));
  EXPECT_EQ(TestReadFile("target.bin"), "keep me");
  EXPECT_TRUE(UpdaterHttpDownloadToFile(site_.Url("/ok"), "target.bin"));
  EXPECT_EQ(TestReadFile("target.bin"), "hello");
  // Neither the failed nor the successful download may leave a partial file in the working folder.
  for (const auto& e : std::filesystem::directory_iterator("."))
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
}

TEST_F(UpdaterFetch, ADownloadIsHashedAsItIsWrittenAndOneCutShortIsRefused) {
  std::string body(3u << 20, '\0');
  // Varied bytes make a lost, repeated or misplaced block show up in both content and digest. The
  // cast keeps the low 8 bits of the shifted product: i = 0 gives 0, i = 1 gives 187.
  for (size_t i = 0; i < body.size(); ++i) body[i] = (char)(i * 2654435761u >> 13);
  const std::string served = TestWorkDir() + "/served.bin";
  ASSERT_TRUE(TestWriteFile(served, body));
  site_.RouteFile("GET", "/whole", 200, served);
  std::string digest = "stale";
  ASSERT_TRUE(UpdaterHttpDownloadToFile(site_.Url("/whole"), "got.bin", &digest));
  EXPECT_EQ(TestReadFile("got.bin"), body);
  EXPECT_EQ(digest, Sha256Of(served));

  // The answer announces more than it sends before the connection ends.
  site_.RouteFile("GET", "/cut", 200, served, (long)body.size() + 4096);
  // 3,149,824 bytes are announced but only 3,145,728 arrive. The digest from the earlier success
  // must be cleared too, so a caller cannot take it for this download's.
  EXPECT_FALSE(UpdaterHttpDownloadToFile(site_.Url("/cut"), "got.bin", &digest));
  EXPECT_EQ(digest, "");
  EXPECT_EQ(TestReadFile("got.bin"), body) << "the earlier file stays";
  EXPECT_FALSE(UpdaterHttpDownloadToFile(site_.Url("/missing"), "other.bin", &digest));
  EXPECT_FALSE(std::filesystem::exists("other.bin"));
  for (const auto& e : std::filesystem::directory_iterator("."))
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
}

TEST_F(UpdaterFetch, TokenGoesOnlyToTheApiAndNeverOnACommandLine) {
  site_.Route("GET", "/gh/repos/x/releases/latest", 200, "{}");
  site_.Route("GET", "/ghost/repos/x", 200, "{}");
  site_.Route("GET", "/downloads/version.json", 200, "{}");
  // The API's address is a setting of its own.
  ASSERT_TRUE(TestWriteFile("Config/quindral.ini", "[Remote]\ngithub_api_url = " + site_.Url("/gh") + "\n"));
  // The quote inside the token must arrive in the header unchanged, whatever way the token is
  // handed to curl.
  TestScopedEnv token("GITHUB_TOKEN", "ghp_secret\"value");
  std::string out;
  ASSERT_TRUE(UpdaterHttpGetString(site_.Url("/gh/repos/x/releases/latest"), out));
  ASSERT_TRUE(UpdaterHttpGetString(site_.Url("/downloads/version.json"), out));
  {
    // A token that is set but empty must send no Authorization value at all.
    TestScopedEnv empty("GITHUB_TOKEN", "");
    ASSERT_TRUE(UpdaterHttpGetString(site_.Url("/gh/repos/x/releases/latest"), out));
  }
  ASSERT_TRUE(UpdaterHttpGetString(site_.Url("/ghost/repos/x"), out));
  const auto requests = site_.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer ghp_secret\"value");
  // Same host and port as the API, but outside the configured /gh address, so the token stays out.
  EXPECT_EQ(requests[1].Header("Authorization"), "");
  EXPECT_EQ(requests[2].Header("Authorization"), "");
  EXPECT_EQ(requests[3].Header("Authorization"), "") << "a longer path that merely begins alike";
}

TEST_F(UpdaterFetch, HashesPathsWithQuotesAndDashes) {
  // An apostrophe would end a single-quoted shell word, and a leading dash could be taken for an
  // option.
  for (const char* name : {"it's here.bin", "-n.bin"}) {
    ASSERT_TRUE(TestWriteFile(name, "abc"));
    // The well-known SHA-256 test value for the three bytes "abc".
    EXPECT_EQ(UpdaterSha256File(name), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad") << name;
  }
  EXPECT_EQ(UpdaterSha256File("no such file"), "");
}

// A manifest for a payload served at /bin/Quindral.
std::string Manifest(const std::string& version, const std::string& url, const std::string& sha, long size) {
  // Nothing is escaped, so the arguments must not contain quotes or backslashes; size is written
  // as a bare JSON number.
  return "{\n  \"version\": \"" + version + "\",\n  \"notes\": \"Novidades\",\n  \"linux_bin_url\": \"" + url +
         "\",\n  \"linux_bin_sha256\": \"" + sha + "\",\n  \"linux_bin_size\": " + std::to_string(size) + "\n}\n";
}

TEST_F(UpdaterFetch, WorkerChecksFallsBackDownloadsAndRejectsBadDigests) {
  // Without any answer: the connection error.
  UpdaterInit();
  UpdaterCheckAsync(true);
  // No route is set yet, so neither manifest address gives a usable answer.
  EXPECT_EQ(WaitWhile(UpdaterState::Idle, UpdaterState::Checking), UpdaterState::Error);
  EXPECT_EQ(UpdaterGetStatusMessage(), "Falha ao conectar com o servidor.");

  // The site fails, the raw-file address answers an error page.
  site_.Route("GET", "/quindral/quindral/main/dist/version.json", 200, "<html>oops</html>");
  // The second address did answer, so the message speaks of a corrupt manifest and no longer of
  // the connection.
  EXPECT_EQ(Run(false), UpdaterState::Error);
  EXPECT_EQ(UpdaterGetStatusMessage(), "Manifesto de versao corrompido.");

  // An executable of the wrong digest is removed; the right one stays.
  const std::string payload(3000, 'Q');
  ASSERT_TRUE(TestWriteFile("payload", payload));
  const std::string sha = Sha256Of("payload");
  const std::string exe = TestWorkDir() + "/app/Quindral";
  ASSERT_TRUE(TestWriteFile(exe, "running"));
  UpdaterSetExecutablePathForTest(exe);
  site_.Route("GET", "/bin/Quindral", 200, payload);
  site_.Route("GET", "/downloads/version.json", 200,
              Manifest("0.990", site_.Url("/bin/Quindral"), std::string(64, '0'), 0));
  EXPECT_EQ(Run(true), UpdaterState::Error);
  EXPECT_EQ(UpdaterGetStatusMessage(), "Erro ao baixar arquivo executavel.");
  EXPECT_FALSE(std::filesystem::exists(TestWorkDir() + "/app/Quindral.new"));
  // After a refused download there is nothing to apply, even though the manifest was read
  // correctly.
  EXPECT_FALSE(UpdaterApplyDownloaded());

  // The payload has 3000 bytes and the digest is right, so only the announced size, one too many
  // or one too few, can cause the refusal.
  for (long size : {3001L, 2999L}) {
    site_.Route("GET", "/downloads/version.json", 200, Manifest("0.990", site_.Url("/bin/Quindral"), sha, size));
    EXPECT_EQ(Run(true), UpdaterState::Error) << size;
  }

  // Upper-case digest in the manifest, exact size.
  site_.Route("GET", "/downloads/version.json", 200, Manifest("0.990", site_.Url("/bin/Quindral"), "", 3000));
  {
    // sha256sum prints lower-case digits, so this download succeeds only if the comparison ignores
    // case.
    std::string upper = sha;
    for (char& c : upper) c = (char)toupper((unsigned char)c);
    site_.Route("GET", "/downloads/version.json", 200, Manifest("0.990", site_.Url("/bin/Quindral"), upper, 3000));
  }
  ASSERT_EQ(Run(false), UpdaterState::UpdateAvailable);
  EXPECT_EQ(UpdaterGetStatusMessage(), "Nova versao 0.990 disponivel!");
  EXPECT_EQ(UpdaterGetInfo().notes, "Novidades");
  UpdaterStartDownload();
  ASSERT_EQ(WaitWhile(UpdaterState::UpdateAvailable, UpdaterState::Downloading), UpdaterState::Downloaded);
  EXPECT_EQ(UpdaterGetProgress(), 100);
  EXPECT_EQ(UpdaterGetStatusMessage(), "Download concluido com sucesso!");
  // The running file is moved aside to .old and the payload takes its name.
  ASSERT_TRUE(UpdaterApplyDownloaded());
  EXPECT_EQ(TestReadFile(exe), payload);
  EXPECT_EQ(TestReadFile(exe + ".old"), "running");
  struct stat st;
  ASSERT_EQ(stat(exe.c_str(), &st), 0);
  // The new program must be executable, whatever mode the download was written with.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_FALSE(UpdaterApplyDownloaded()) << "the second apply finds no download";

  // The next start removes the leftovers.
  UpdaterShutdown();
  // The .old file is left from the apply above; the .new file is planted to stand for an abandoned
  // download.
  ASSERT_TRUE(TestWriteFile(TestWorkDir() + "/app/Quindral.new", "x"));
  UpdaterInit();
  EXPECT_FALSE(std::filesystem::exists(exe + ".old"));
  EXPECT_FALSE(std::filesystem::exists(TestWorkDir() + "/app/Quindral.new"));

  // The same version is up to date.
  site_.Route("GET", "/downloads/version.json", 200, Manifest("0.981", site_.Url("/bin/Quindral"), sha, 3000));
  EXPECT_EQ(Run(false), UpdaterState::UpToDate);
  EXPECT_EQ(UpdaterGetStatusMessage(), "Voce ja esta na versao mais recente (0.981)");
}

TEST_F(UpdaterFetch, RestartRunsTheNewProgramWithoutInheritedDescriptors) {
  const std::string exe = TestWorkDir() + "/app/Quindral";
  ASSERT_TRUE(TestWriteFile(exe, "old program"));
  // The new program lists its open descriptors into the working folder.
  const std::string script = "#!/bin/sh\nexec ls -l /proc/self/fd > restarted-fds.txt\n";
  ASSERT_TRUE(TestWriteFile("payload", script));
  const std::string sha = Sha256Of("payload");
  UpdaterSetExecutablePathForTest(exe);
  site_.Route("GET", "/downloads/version.json", 200, Manifest("0.990", site_.Url("/bin/Quindral"), sha, 0));
  UpdaterInit();
  UpdaterCheckAsync(true);
  ASSERT_EQ(WaitWhile(UpdaterState::Idle, UpdaterState::Checking), UpdaterState::UpdateAvailable);
  // Put in place by hand, without a download; its digest equals the one in the manifest just
  // checked.
  ASSERT_TRUE(TestWriteFile(TestWorkDir() + "/app/Quindral.new", script));
  UpdaterShutdown();

  EXPECT_FALSE(UpdaterIsRestartRequested());
  // Empties the output buffers before the fork, so the child does not carry copies of pending
  // text.
  fflush(nullptr);
  const pid_t pid = TestForkProcess();
  if (pid == 0) {
    // A socket opened without close-on-exec, as a library might.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    // dup2 leaves the copy without close-on-exec as well, so two socket descriptors would survive
    // into the new program unless the restart deals with them.
    if (s >= 0) dup2(s, 57);
    // The exit codes tell the failures apart: 3 means the apply or the request failed, 4 that the
    // restart call returned. On success the process has become the script, and 0 is the exit
    // status of ls.
    if (!UpdaterApplyAndRestart() || !UpdaterIsRestartRequested()) _exit(3);
    UpdaterRestartIfRequested();
    _exit(4);
  }
  int status = 0;
  ASSERT_TRUE(TestWaitProcess(pid, -1, &status));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string fds = TestReadFile("restarted-fds.txt");
  // Standard input must still be open: closing every descriptor would be wrong too.
  EXPECT_NE(fds.find(" 0 -> "), std::string::npos) << fds;
  EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;
  EXPECT_EQ(fds.find(" 57 -> "), std::string::npos) << fds;
  EXPECT_EQ(TestReadFile(exe), script);
}

TEST_F(UpdaterFetch, RestartWithoutAVerifiedDownloadChangesNothing) {
  const std::string exe = TestWorkDir() + "/app/Quindral";
  ASSERT_TRUE(TestWriteFile(exe, "old program"));
  UpdaterSetExecutablePathForTest(exe);
  // No check has run and no .new file exists, so the call must refuse before it touches the
  // executable.
  EXPECT_FALSE(UpdaterApplyAndRestart());
  EXPECT_FALSE(UpdaterIsRestartRequested());
  EXPECT_EQ(TestReadFile(exe), "old program");
}

}  // namespace
