// Shared pieces of the cloud sync tests: a fixture that puts the module back
// to its start before and after each test, a fake Google site with a signed-in
// client, saves written with chosen times, and a fake "xdg-open" that follows
// the sign-in address like a browser.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <memory>
#include <string>

#include "cloud/cloud_private.h"
#include "core/core_runner.h"
#include "menu/menu_private.h"
#include "shell/json_mini.h"
#include "support/fake_https.h"
#include "support/test_support.h"

class CloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CloudSyncResetForTest();
    setting_language.store(0);
    CoreSetToast("", 0);
  }
  void TearDown() override {
    CloudSyncResetForTest();
    setting_language.store(0);
    CoreSetToast("", 0);
  }
};

// Sets a file's modification time (Unix seconds).
inline void CloudTestSetMtime(const std::string& path, int64_t utc) {
  struct timeval tv[2] = {{(time_t)utc, 0}, {(time_t)utc, 0}};
  utimes(path.c_str(), tv);
}

// Writes a save with a modification time.
inline void CloudTestWriteSave(const std::string& rel_path, const std::string& data, int64_t utc) {
  ASSERT_TRUE(TestWriteFile(rel_path, data));
  CloudTestSetMtime(rel_path, utc);
}

inline std::string CloudTestSha(const std::string& data) {
  return CloudSyncComputeSha256Bytes(data.data(), data.size());
}

// A fake Google site that every remote address of the program leads to, and
// the module signed in to it with a refresh token it accepts.
struct CloudTestSite {
  FakeHttpsServer site;
  std::string refresh;
  bool Start(int64_t last_sync_utc = 0) {
    if (!site.ok()) return false;
    site.PointRemoteServicesHere();
    site.EnableFakeGoogle();
    refresh = site.IssueFakeRefreshToken();
    CloudSyncSetEndpointsForTest("", "", refresh, last_sync_utc);
    return true;
  }
  // From now on the fake's uploads and downloads wait until the returned
  // file is removed: a run is held in the middle.
  std::string HoldTransfers() {
    const std::string hold = TestWorkDir() + "/hold";
    EXPECT_TRUE(TestWriteFile(hold, ""));
    site.SetFakeGoogleOption("hold_transfers_while", JsonQuote(hold));
    return hold;
  }
  // Requests whose path begins with prefix (query included in the path).
  size_t Count(const std::string& method, const std::string& prefix) const {
    size_t n = 0;
    for (const FakeHttpsRequest& r : site.Requests())
      if (r.method == method && r.path.rfind(prefix, 0) == 0) ++n;
    return n;
  }
};

// Installs a fake "xdg-open" first on PATH for the life of the object: it
// writes the address it was given to "<work>/xdg-open.url" and, with follow,
// fetches it with curl following redirects, as a browser would, into
// "<work>/xdg-open.page".
class CloudTestFakeBrowser {
 public:
  explicit CloudTestFakeBrowser(bool follow) {
    const std::string dir = TestWorkDir() + "/fakebin";
    std::filesystem::create_directories(dir);
    const std::string script = dir + "/xdg-open";
    std::string text = "#!/bin/sh\nprintf '%s' \"$1\" > '" + TestWorkDir() + "/xdg-open.url.tmp'\nmv '" +
                       TestWorkDir() + "/xdg-open.url.tmp' '" + TestWorkDir() + "/xdg-open.url'\n";
    if (follow)
      text += "exec curl -q -s -L --max-time 30 -o '" + TestWorkDir() + "/xdg-open.page' \"$1\"\n";
    TestWriteFile(script, text);
    chmod(script.c_str(), 0755);
    const char* old = getenv("PATH");
    path_ = std::make_unique<TestScopedEnv>("PATH", (dir + ":" + (old ? old : "/usr/bin:/bin")).c_str());
  }
  std::string Url() const { return TestReadFile(TestWorkDir() + "/xdg-open.url"); }
  std::string Page() const { return TestReadFile(TestWorkDir() + "/xdg-open.page"); }

 private:
  std::unique_ptr<TestScopedEnv> path_;
};
