// The real program against a fake project site: "--update" finds, downloads,
// verifies and installs a new version; a game whose core faults leaves a
// dump that the next start posts and deletes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "maintenance/crash_reporter.h"
#include "support/fake_https.h"
#include "support/test_process.h"
#include "support/test_support.h"

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define QUINDRAL_SANITIZED 1
#endif

namespace fs = std::filesystem;

namespace {

std::string Sha256Of(const std::string& path) {
  std::string out;
  TestRunCommand("sha256sum '" + path + "'", &out);
  return out.substr(0, 64);
}

std::string Manifest(const std::string& url, const std::string& sha) {
  return "{\n  \"version\": \"0.990\",\n  \"notes\": \"Nova versao de teste\",\n  \"linux_bin_url\": \"" + url +
         "\",\n  \"linux_bin_sha256\": \"" + sha + "\"\n}\n";
}

TEST(UpdateTool, InstallsOnlyAVerifiedNewVersion) {
  FakeHttpsServer site;
  ASSERT_TRUE(site.ok());
  site.PointRemoteServicesHere();
  const std::string exe = TestWorkDir() + "/app/Quindral";
  fs::create_directories("app");
  fs::copy_file(TestExePath(), exe);
  const std::string old_sha = Sha256Of(exe);
  // The "new version": a program that answers --version with 0.990 (padded
  // past the 1 KiB a download without a size must exceed).
  const std::string new_program =
      "#!/bin/sh\ncase \"$1\" in --version|-v) echo 'Quindral Emulador v0.990 (https://quindral.example)';; esac\n" +
      std::string(1100, '#') + "\n";
  ASSERT_TRUE(TestWriteFile("new-program", new_program));
  site.Route("GET", "/releases/Quindral", 200, new_program);

  site.Route("GET", "/downloads/version.json", 200,
             Manifest(site.Url("/releases/Quindral"), std::string(64, 'a')));
  std::string out;
  EXPECT_EQ(TestRunCommand("'" + exe + "' --update", &out), 1) << out;
  EXPECT_NE(out.find("[UPDATE] Versao instalada: 0.981\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[UPDATE] Nova versao 0.990: " + site.Url("/releases/Quindral")), std::string::npos) << out;
  EXPECT_NE(out.find("[UPDATE] FALHA: Erro ao baixar arquivo executavel.\n"), std::string::npos) << out;
  EXPECT_EQ(Sha256Of(exe), old_sha) << "nothing replaced";
  EXPECT_FALSE(fs::exists("app/Quindral.new"));
  EXPECT_FALSE(fs::exists("app/Quindral.old"));

  site.Route("GET", "/downloads/version.json", 200, Manifest(site.Url("/releases/Quindral"), Sha256Of("new-program")));
  EXPECT_EQ(TestRunCommand("'" + exe + "' --update", &out), 0) << out;
  EXPECT_NE(out.find("[UPDATE] Atualizado para 0.990. Abra o Quindral de novo.\n"), std::string::npos) << out;
  EXPECT_EQ(Sha256Of("app/Quindral.old"), old_sha) << "the old program kept until the next start";
  EXPECT_EQ(TestRunCommand("'" + exe + "' --version", &out), 0);
  EXPECT_EQ(out, "Quindral Emulador v0.990 (https://quindral.example)\n");

  // Every request went to the fake site, the manifest first.
  const auto requests = site.Requests();
  ASSERT_GE(requests.size(), 4u);
  EXPECT_EQ(requests[0].path, "/downloads/version.json");
}

TEST(UpdateTool, AFailedDownloadShowsCurlsReason) {
  FakeHttpsServer site;
  ASSERT_TRUE(site.ok());
  site.PointRemoteServicesHere();
  const std::string exe = TestWorkDir() + "/Quindral";
  fs::copy_file(TestExePath(), exe);
  site.Route("GET", "/releases/Quindral", 404, "no such release");
  site.Route("GET", "/downloads/version.json", 200, Manifest(site.Url("/releases/Quindral"), std::string(64, 'a')));
  std::string out;
  EXPECT_EQ(TestRunCommand("'" + exe + "' --update", &out), 1) << out;
  EXPECT_NE(out.find("[UPDATE] FALHA: Erro ao baixar arquivo executavel.\n"), std::string::npos) << out;
  EXPECT_NE(out.find("curl: (22) "), std::string::npos) << "curl's error reaches the console\n" << out;
  EXPECT_NE(out.find("404"), std::string::npos) << out;
}

TEST(UpdateTool, UnreachableSiteIsAConnectionFailure) {
  const std::string exe = TestWorkDir() + "/Quindral";
  fs::copy_file(TestExePath(), exe);
  std::string out;
  EXPECT_EQ(TestRunCommand("'" + exe + "' --update", &out), 1) << out;
  EXPECT_NE(out.find("[UPDATE] FALHA: Falha ao conectar com o servidor.\n"), std::string::npos) << out;
}

// Starts the program with arguments, its output into out; its id.
pid_t StartProgram(const std::vector<std::string>& args, const std::string& out) {
  TestProcessSpec spec;
  spec.argv = args;
  spec.output_path = out;
  return TestStartProcess(spec);
}

// Waits for the program to end within timeout_ms (killed after it); its status.
int WaitProgram(pid_t pid, int timeout_ms) {
  int status = 0;
  if (!TestWaitProcess(pid, timeout_ms, &status)) {
    kill(pid, SIGKILL);
    TestWaitProcess(pid, -1, &status);
  }
  return status;
}

bool WaitFor(const std::function<bool()>& done, int limit_ms) { return TestWaitFor(done, limit_ms, 50); }

TEST(CrashReportEndToEnd, CoreFaultIsReportedOnTheNextStartWithConsent) {
#ifdef QUINDRAL_SANITIZED
  GTEST_SKIP() << "the sanitizer runtime owns the fatal signals";
#endif
  FakeHttpsServer site;
  ASSERT_TRUE(site.ok());
  site.PointRemoteServicesHere();
  site.Route("POST", "/api/crash-report", 200, "ok");
  const std::string dir = TestWorkDir() + "/inst";
  // The graphical start installs a desktop entry under the user's data folder.
  TestScopedEnv home("HOME", (TestWorkDir() + "/home").c_str());
  TestScopedEnv xdg("XDG_DATA_HOME", nullptr);
  fs::create_directories(dir + "/cores");
  fs::create_directories(dir + "/roms/NES");
  fs::copy_file(TestExePath(), dir + "/Quindral");
  fs::copy_file(TestCorePath(), dir + "/cores/nes.so");
  ASSERT_TRUE(TestWriteFile(dir + "/roms/NES/pad.nes", std::string(16400, '\0')));

  // A game whose core faults on its first frame.
  const std::string out = TestWorkDir() + "/run.out";
  int crashed = 0;
  {
    TestScopedEnv crash("QTC_CRASH", "run");
    crashed = WaitProgram(StartProgram({dir + "/Quindral", "roms/NES/pad.nes"}, out), 60000);
  }
  ASSERT_TRUE(WIFSIGNALED(crashed)) << crashed;
  EXPECT_EQ(WTERMSIG(crashed), SIGSEGV);
  const std::string dump = TestReadFile(dir + "/crash_dump.txt");
  ASSERT_NE(dump.find("\ncore=NES\ngame=pad\nfault_type=SIGSEGV (Segmentation Fault)\ncode=0x0000000B\n"),
            std::string::npos)
      << dump;
  EXPECT_NE(dump.find("retro_run"), std::string::npos) << dump;

  // The next start with reporting on posts it and deletes it.
  ASSERT_TRUE(TestWriteFile(dir + "/Config/quindral.ini", "[Diagnostics]\ncrash_reporting=1\n"));
  const pid_t pid = StartProgram({dir + "/Quindral"}, out);
  ASSERT_GT(pid, 0);
  // Every graphical start also asks the site for the ports catalog: only the
  // crash reports count here.
  auto reports = [&site] {
    std::vector<FakeHttpsRequest> out;
    for (const FakeHttpsRequest& r : site.Requests())
      if (r.path == "/api/crash-report") out.push_back(r);
    return out;
  };
  const bool posted = WaitFor([&] { return !reports().empty(); }, 60000);
  WaitFor([&] { return TestReadFile(dir + "/quindral.log").find("Despacho assincrono") != std::string::npos; }, 30000);
  kill(pid, SIGINT);
  const int status = WaitProgram(pid, 30000);
  ASSERT_TRUE(posted);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(fs::exists(dir + "/crash_dump.txt"));
  const auto requests = reports();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, CrashReporterBuildReportFromDump(dump));
  EXPECT_NE(TestReadFile(dir + "/quindral.log").find("Despacho assincrono para " + site.Url("/api/crash-report") +
                                                     ": SUCESSO (HTTP 200)"),
            std::string::npos);

  // A test run (an option beginning with "--") neither writes nor handles a
  // dump; with reporting off the dump is deleted unread.
  ASSERT_TRUE(TestWriteFile(dir + "/crash_dump.txt", dump));
  ASSERT_TRUE(TestWriteFile(dir + "/Config/quindral.ini", "[Diagnostics]\ncrash_reporting=0\n"));
  // Its main loop starts after the moment a dump would have been handled.
  const pid_t test_run = StartProgram({dir + "/Quindral", "--fullscreen"}, out);
  EXPECT_TRUE(WaitFor([&] { return TestReadFile(out).find("laco principal iniciado") != std::string::npos; }, 60000))
      << TestReadFile(out);
  kill(test_run, SIGINT);
  WaitProgram(test_run, 30000);
  EXPECT_TRUE(fs::exists(dir + "/crash_dump.txt"));
  const pid_t off = StartProgram({dir + "/Quindral"}, out);
  WaitFor([&] { return !fs::exists(dir + "/crash_dump.txt"); }, 60000);
  kill(off, SIGINT);
  WaitProgram(off, 30000);
  EXPECT_FALSE(fs::exists(dir + "/crash_dump.txt"));
  EXPECT_EQ(reports().size(), 1u);
}

}  // namespace
