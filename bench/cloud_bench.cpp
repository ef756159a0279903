// One sync run of 200 battery saves of which 3 changed since the last run,
// against the project's fake Google Drive on 127.0.0.1 (HTTPS with the test
// CA): counts the HTTP requests the run makes (the goal: the token refresh,
// the listing pages and one request per changed file) and times the whole
// run, beside the time of one bare request through the client, which is
// mostly the start-up of curl.
//
//   build/bench/bench_cloud_bench [saves] [changed] [rounds]
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "cloud/cloud_private.h"
#include "support/fake_https.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const int saves = argc > 1 ? atoi(argv[1]) : 200;
  const int changed = argc > 2 ? atoi(argv[2]) : 3;
  const int rounds = argc > 3 ? atoi(argv[3]) : 5;
  char tmpl[] = "/tmp/quindral-cloud-bench-XXXXXX";
  if (!mkdtemp(tmpl) || chdir(tmpl) != 0) return 1;
  FakeHttpsServer site;
  if (!site.ok()) {
    fprintf(stderr, "the fake site did not start\n");
    return 1;
  }
  site.PointRemoteServicesHere();
  site.EnableFakeGoogle();
  const std::string refresh = site.IssueFakeRefreshToken();
  const int64_t last_sync = 1700000000;
  CloudSyncSetEndpointsForTest("", "", refresh, last_sync);
  for (int i = 0; i < saves; ++i) {
    const std::string path = "saves/Sys" + std::to_string(i % 8) + "/game" + std::to_string(i) + ".srm";
    TestWriteFile(path, std::string(8192, (char)('a' + i % 26)) + std::to_string(i));
    struct timeval tv[2] = {{(time_t)(last_sync - 100), 0}, {(time_t)(last_sync - 100), 0}};
    utimes(path.c_str(), tv);
  }
  CloudSyncReport report;
  std::string error;
  double t = NowSeconds();
  if (!CloudSyncRunNow("", &report, &error)) {
    fprintf(stderr, "first run failed: %s\n", error.c_str());
    return 1;
  }
  printf("first backup of %d saves: %d uploads, %.2f s\n", saves, report.uploaded, NowSeconds() - t);

  std::vector<double> times;
  size_t requests = 0;
  for (int r = 0; r < rounds; ++r) {
    for (int k = 0; k < changed; ++k) {
      const int i = (r * 37 + k * 53) % saves;
      const std::string path = "saves/Sys" + std::to_string(i % 8) + "/game" + std::to_string(i) + ".srm";
      TestWriteFile(path, "changed in round " + std::to_string(r) + " file " + std::to_string(k));
    }
    const size_t before = site.Requests().size();
    t = NowSeconds();
    if (!CloudSyncRunNow("", &report, &error)) {
      fprintf(stderr, "run failed: %s\n", error.c_str());
      return 1;
    }
    times.push_back(NowSeconds() - t);
    requests = site.Requests().size() - before;
    if (report.uploaded != changed) fprintf(stderr, "expected %d uploads, saw %d\n", changed, report.uploaded);
  }
  std::sort(times.begin(), times.end());

  std::vector<double> bare;
  for (int i = 0; i < 10; ++i) {
    t = NowSeconds();
    CloudSyncHttpRequest("GET", site.Url("/nothing"), {}, "", 10, nullptr, nullptr);
    bare.push_back(NowSeconds() - t);
  }
  std::sort(bare.begin(), bare.end());

  printf("\n%-44s %10s\n", "sync run", "value");
  printf("%-44s %10d\n", "saves", saves);
  printf("%-44s %10d\n", "changed since the last run", changed);
  printf("%-44s %10zu\n", "HTTP requests of the run", requests);
  printf("%-44s %10d\n", "  expected: refresh + 1 listing page + changed", 2 + changed);
  printf("%-44s %10.3f\n", "run wall time, median of rounds (s)", times[times.size() / 2]);
  printf("%-44s %10.3f\n", "run wall time, worst (s)", times.back());
  printf("%-44s %10.3f\n", "one bare request through curl, median (s)", bare[bare.size() / 2]);
  printf("%-44s %10.0f%%\n", "share of the run spent in requests",
         100.0 * requests * bare[bare.size() / 2] / times[times.size() / 2]);
  std::error_code ec;
  fs::remove_all(tmpl, ec);
  return 0;
}
