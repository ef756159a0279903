// The native ports' installer with a large package: the built program's
// "--install-port" over a 200 MiB zip (default; the first argument sets the
// size in MiB, the second the rounds, 5 by default) served by the tests' fake
// HTTPS site on 127.0.0.1, against doing the same by hand: curl, then
// "7z x", then "sha256sum", one after the other (and curl plus "7z x"
// alone). The rounds alternate the two sides so both meet the same load.
// Prints each round, the medians and their ratios (wall and CPU time, the
// programs' children included), the program's peak resident memory (VmHWM,
// polled from /proc while it runs) next to its peak for "--list-ports", and
// the machine's load and the cores this process may use. Nothing is
// asserted.
//
//   bench_port_install_bench [MiB] [rounds]
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_clock.h"
#include "ports/port_catalog.h"
#include "support/fake_https.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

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

double Seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

struct Run {
  int status = -1;
  double seconds = 0;
  double cpu = 0;  // user + system, children included
  long peak_kb = -1;
};

// Runs the program in dir with the arguments, polling its peak.
// The kernel's own peak (wait4) counts the peaks of the program's children
// too (curl, 7z); it is used only for a run without children.
Run RunProgram(const std::string& dir, const std::vector<std::string>& args, bool without_children) {
  Run r;
  fflush(stdout);  // the child must not print what this process has buffered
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
  // wait4 reports the program together with the children it reaped.
  r.cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A shell command line; its wall time and the CPU time of everything it ran.
Run TimeCommand(const std::string& command) {
  Run r;
  struct rusage before = {}, after = {};
  getrusage(RUSAGE_CHILDREN, &before);
  const double start = NowSeconds();
  std::string out;
  r.status = TestRunCommand(command, &out);
  r.seconds = NowSeconds() - start;
  getrusage(RUSAGE_CHILDREN, &after);
  r.cpu = Seconds(after.ru_utime) + Seconds(after.ru_stime) - Seconds(before.ru_utime) - Seconds(before.ru_stime);
  if (r.status != 0) fprintf(stderr, "failed: %s\n%s\n", command.c_str(), out.c_str());
  return r;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string LoadAverage() {
  std::string text = TestReadFile("/proc/loadavg");
  const size_t cut = text.find(' ', text.find(' ', text.find(' ') + 1) + 1);
  return cut == std::string::npos ? text : text.substr(0, cut);
}

}  // namespace

int main(int argc, char** argv) {
  const int mib = argc > 1 ? atoi(argv[1]) : 200;
  const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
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

  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : -1;
  printf("port install of a %d MiB package (stored zip, fake HTTPS site on 127.0.0.1), %d rounds\n", mib, rounds);
  printf("  cores usable: %d of %ld online; load average at start: %s\n", cores, sysconf(_SC_NPROCESSORS_ONLN),
         LoadAverage().c_str());

  // The start-up alone, as the baseline (it starts no child).
  const Run idle = RunProgram(inst, {"--list-ports"}, true);
  const std::string hand = dir + "/hand";
  const std::string fetch = "curl -s --fail --cacert '" + FakeHttpsServer::CaBundlePath() + "' -o '" + hand +
                            "/p.zip' '" + server.Url("/dl/Big-Linux-x86_64.zip") + "'";
  const std::string unpack = "7z x -y -o'" + hand + "/out' '" + hand + "/p.zip' >/dev/null";
  const std::string hash = "sha256sum '" + hand + "/p.zip' >/dev/null";
  std::vector<double> install_s, install_cpu, full_s, full_cpu, plain_s, plain_cpu;
  long peak_kb = -1;
  bool installed_every_time = true;
  for (int round = 0; round < rounds; ++round) {
    std::error_code ec;
    fs::remove_all(inst + "/ports", ec);
    fs::remove_all(inst + "/cache", ec);
    const Run install = RunProgram(inst, {"--install-port", "Big"}, false);
    const bool installed = install.status == 0 && fs::file_size(inst + "/ports/Big/data.bin", ec) == (uintmax_t)mib
                                                                                                        << 20;
    installed_every_time = installed_every_time && installed;
    peak_kb = std::max(peak_kb, install.peak_kb);

    // By hand: the same download and unpacking, then the digest check.
    fs::remove_all(hand, ec);
    fs::create_directories(hand);
    const Run full = TimeCommand(fetch + " && " + unpack + " && " + hash);
    fs::remove_all(hand, ec);
    fs::create_directories(hand);
    const Run plain = TimeCommand(fetch + " && " + unpack);
    printf("  round %d: install %.2f s (cpu %.2f s)%s | curl+7z+sha256sum %.2f s (cpu %.2f s) | curl+7z %.2f s "
           "(cpu %.2f s)\n",
           round + 1, install.seconds, install.cpu, installed ? "" : " NOT INSTALLED", full.seconds, full.cpu,
           plain.seconds, plain.cpu);
    install_s.push_back(install.seconds);
    install_cpu.push_back(install.cpu);
    full_s.push_back(full.seconds);
    full_cpu.push_back(full.cpu);
    plain_s.push_back(plain.seconds);
    plain_cpu.push_back(plain.cpu);
  }
  const double mi = Median(install_s), mf = Median(full_s), mp = Median(plain_s);
  const double ci = Median(install_cpu), cf = Median(full_cpu), cp = Median(plain_cpu);
  printf("  medians: install %.2f s (cpu %.2f s); curl+7z+sha256sum %.2f s (cpu %.2f s); curl+7z %.2f s (cpu %.2f s)\n",
         mi, ci, mf, cf, mp, cp);
  printf("  install / (curl+7z+sha256sum) = %.2f wall, %.2f cpu   (goal <= 1.3)\n", mf > 0 ? mi / mf : 0.0,
         cf > 0 ? ci / cf : 0.0);
  printf("  install / (curl+7z)           = %.2f wall, %.2f cpu   (goal <= 1.5)\n", mp > 0 ? mi / mp : 0.0,
         cp > 0 ? ci / cp : 0.0);
  printf("  peak RSS: install %ld KiB, --list-ports (start-up only) %ld KiB, growth %.1f MiB (goal <= 16)\n", peak_kb,
         idle.peak_kb, (peak_kb - idle.peak_kb) / 1024.0);
  printf("  load average at the end: %s\n", LoadAverage().c_str());
  std::error_code ec;
  fs::remove_all(dir, ec);
  return installed_every_time ? 0 : 1;
}
