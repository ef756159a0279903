// The native ports' installer with a large package: the built program's
// "--install-port" over a 200 MiB zip (default; the first argument sets the
// size in MiB) served by the tests' fake HTTPS site on 127.0.0.1, against
// fetching the same file with curl and unpacking it with "7z x" by hand.
// Prints the program's peak resident memory (VmHWM, polled from /proc while
// it runs) next to its peak for "--list-ports", and the wall times of the
// install and of curl plus "7z x" (and the digest) by hand.
// Nothing is asserted.
//
//   bench_port_install_bench [MiB]
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ports/port_catalog.h"
#include "support/fake_https.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

double NowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long HighWaterKb(pid_t pid) {
  FILE* f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "re");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  while (fgets(line, sizeof line, f))
    if (sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
  fclose(f);
  return kb;
}

struct Run {
  int status = -1;
  double seconds = 0;
  long peak_kb = -1;
};

// Runs the program in dir with the arguments, polling its peak.
// The kernel's own peak (wait4) counts the peaks of the program's children
// too (curl, unzip); it is used only for a run without children.
Run RunProgram(const std::string& dir, const std::vector<std::string>& args, bool without_children) {
  Run r;
  const double start = NowSeconds();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0 || !freopen("/dev/null", "w", stdout)) _exit(120);
    std::vector<char*> argv = {const_cast<char*>("./Quindral")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv("./Quindral", argv.data());
    _exit(121);
  }
  if (pid < 0) return r;
  int status = 0;
  struct rusage usage = {};
  for (;;) {
    const long kb = HighWaterKb(pid);
    if (kb > r.peak_kb) r.peak_kb = kb;
    if (wait4(pid, &status, WNOHANG, &usage) == pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (without_children && r.peak_kb < usage.ru_maxrss) r.peak_kb = usage.ru_maxrss;
  r.seconds = NowSeconds() - start;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

double TimeCommand(const std::string& command) {
  const double start = NowSeconds();
  std::string out;
  if (TestRunCommand(command, &out) != 0) {
    fprintf(stderr, "failed: %s\n%s\n", command.c_str(), out.c_str());
    return -1;
  }
  return NowSeconds() - start;
}

}  // namespace

int main(int argc, char** argv) {
  const int mib = argc > 1 ? atoi(argv[1]) : 200;
  char tmpl[] = "/tmp/quindral-port-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  const std::string inst = dir + "/inst";
  fs::create_directories(inst + "/Config");
  fs::copy_file(TestExePath(), inst + "/Quindral");

  // The package: a program and an incompressible blob, stored (not
  // compressed) so that both sides spend their time moving bytes.
  const std::string src = dir + "/src/Big-1.0";
  fs::create_directories(src);
  fs::copy_file("/bin/true", src + "/big");
  std::string out;
  if (TestRunCommand("head -c " + std::to_string(mib) + "M /dev/urandom > '" + src + "/data.bin' && cd '" + dir +
                         "/src' && zip -0 -q -r '" + dir + "/Big-Linux-x86_64.zip' Big-1.0 && sha256sum '" + dir +
                         "/Big-Linux-x86_64.zip'",
                     &out) != 0) {
    fprintf(stderr, "could not build the package: %s\n", out.c_str());
    return 1;
  }
  const std::string digest = out.substr(0, 64);
  const std::string package = dir + "/Big-Linux-x86_64.zip";

  FakeHttpsServer server;
  if (!server.ok()) {
    fprintf(stderr, "the fake site did not start\n");
    return 1;
  }
  server.PointRemoteServicesHere();
  server.RouteFile("GET", "/dl/Big-Linux-x86_64.zip", 200, package);
  server.Route("GET", "/repos/owner/big/releases/tags/v1", 200,
               FakeGithubReleaseJson("v1", {{"Big-Linux-x86_64.zip", server.Url("/dl/Big-Linux-x86_64.zip")}}));
  PortCatalog catalog;
  catalog.catalog_version = 100000;
  PortDefinition big;
  big.id = "Big";
  big.display_name = "Big";
  big.repo = "owner/big";
  big.release_tag = "v1";
  big.has_linux_build = true;
  big.asset_sha256 = {{"Big-Linux-x86_64.zip", digest}};
  catalog.ports.push_back(big);
  TestWriteFile(inst + "/Config/ports_cache.json", PortCatalogToJson(catalog));

  // The start-up alone, as the baseline (it starts no child).
  const Run idle = RunProgram(inst, {"--list-ports"}, true);
  const Run install = RunProgram(inst, {"--install-port", "Big"}, false);
  const bool installed = install.status == 0 && fs::file_size(inst + "/ports/Big/data.bin") == (uintmax_t)mib << 20;

  // By hand: the same download and unpacking, then the digest check the
  // installer also makes.
  const std::string hand = dir + "/hand";
  fs::create_directories(hand);
  const double by_hand =
      TimeCommand("curl -s --fail --cacert '" + FakeHttpsServer::CaBundlePath() + "' -o '" + hand + "/p.zip' '" +
                  server.Url("/dl/Big-Linux-x86_64.zip") + "' && 7z x -y -o'" + hand + "/out' '" + hand +
                  "/p.zip' >/dev/null");
  const double digest_by_hand = TimeCommand("sha256sum '" + hand + "/p.zip' >/dev/null");

  printf("port install of a %d MiB package (stored zip, fake HTTPS site on 127.0.0.1)\n", mib);
  printf("  --install-port: status %d, installed %s, %.2f s, peak RSS %ld KiB\n", install.status,
         installed ? "yes" : "NO", install.seconds, install.peak_kb);
  printf("  --list-ports (start-up only): %.2f s, peak RSS %ld KiB\n", idle.seconds, idle.peak_kb);
  printf("  peak RSS growth while installing: %.1f MiB\n", (install.peak_kb - idle.peak_kb) / 1024.0);
  printf("  curl + 7z x by hand: %.2f s; install / by hand = %.2f\n", by_hand,
         by_hand > 0 ? install.seconds / by_hand : 0.0);
  printf("  (the installer also checks the SHA-256: sha256sum alone takes %.2f s; install / (by hand + it) = %.2f)\n",
         digest_by_hand, by_hand > 0 ? install.seconds / (by_hand + digest_by_hand) : 0.0);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return installed ? 0 : 1;
}
