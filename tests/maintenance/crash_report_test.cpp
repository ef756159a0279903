// The crash report's pieces: the sanitiser, the JSON escaping, the report's
// exact text, the diagnostics setting in its INI file, and the post to the
// fake crash-report endpoint on the next start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "maintenance/crash_reporter.h"
#include "support/fake_https.h"
#include "support/test_support.h"

namespace {

// Checks the crash reporter from its text helpers up to a whole dispatch against a local HTTPS
// server. The reporter keeps state for the whole process, so the fixture resets it before and
// after each test. Files are real ones in the working folder: a test writes the dump or settings
// file, calls the reporter, then reads back what is left. In the posting tests the remote
// addresses must point at the fake server before the reporter is called, and the requests are read
// only after the reporter has shut down.
class CrashReport : public ::testing::Test {
 protected:
  void SetUp() override { CrashReporterResetForTest(); }
  void TearDown() override { CrashReporterResetForTest(); }
};

TEST_F(CrashReport, SanitiserRemovesUserNamesAndCredentials) {
  // HOME and USER are pinned because the sanitiser replaces their values, and the machine's own
  // would change the results.
  TestScopedEnv home("HOME", "/srv/people/zeca");
  TestScopedEnv user("USER", "zeca");
  // A name under /home needs a closing separator to be replaced, so "ends with /home/u1" stays. A
  // secret's value ends at a blank, "&", ";" or a quote, and an empty value still gets the marker;
  // an Authorization header is cut to the end of its line. The home folder goes before the user
  // name, or "/srv/people/zeca/cores" would become "/srv/people/[USER]/cores" and no longer match
  // HOME. The user name is replaced only as a whole word, which spares "zecaland".
  struct Case {
    const char* in;
    const char* out;
  } const cases[] = {
      {"/home/u1/roms/x.so", "/home/[USER]/roms/x.so"},
      {"D:\\USERS\\u1\\x", "D:\\USERS\\[USER]\\x"},
      {"/Users/mary/lib/a.dylib /Users/joe/b", "/Users/[USER]/lib/a.dylib /Users/[USER]/b"},
      {"ends with /home/u1", "ends with /home/u1"},
      {"x?access_token=abc123&y=1", "x?access_token=[REDACTED]&y=1"},
      {"password= rest", "password=[REDACTED] rest"},
      {"Password=Hunter2;Secret=s3;TOKEN=t", "Password=[REDACTED];Secret=[REDACTED];TOKEN=[REDACTED]"},
      {"api_key=k1\"", "api_key=[REDACTED]\""},
      {"Authorization: Bearer abc.def\nnext", "Authorization: [REDACTED]\nnext"},
      {"authorization: Basic dXNlcjpwYXNz", "authorization: [REDACTED]"},
      {"got Bearer xyz", "got Bearer [REDACTED]"},
      {"/srv/people/zeca/cores/n64.so", "[HOME]/cores/n64.so"},
      {"user zeca at zecaland", "user [USER] at zecaland"},
      {"token=", "token=[REDACTED]"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CrashReporterSanitizeString(c.in), c.out) << c.in;
}

TEST_F(CrashReport, EscapesValuesForJson) {
  EXPECT_EQ(EscapeJsonString(std::string("a\"b\\c\b\t\n\f\r\x01\x7f\xc3\xa9", 14)),
            "a\\\"b\\\\c\\b\\t\\n\\f\\r\\u0001\x7f\xc3\xa9");
}

TEST_F(CrashReport, FindNoCase) {
  EXPECT_EQ(FindNoCase("C:\\USERS\\x", "Users\\", 0), 3u);
  // "bcd" agrees with "bc" from position 1 and then runs past the end, which must count as no
  // match and not as a read beyond the text.
  EXPECT_EQ(FindNoCase("abc", "bcd", 1), std::string::npos);
  // An empty needle matches where the search starts; a start past the end, as in the next check,
  // finds nothing.
  EXPECT_EQ(FindNoCase("abc", "", 2), 2u);
  EXPECT_EQ(FindNoCase("abc", "a", 5), std::string::npos);
}

TEST_F(CrashReport, ReportFromDumpIsExact) {
  TestScopedEnv user("USER", "nobody-here");
  // The unknown key and the line without "=" must vanish from the report. Between the stack marks
  // each line is kept with its line feed, the blank one too, which is why the expected trace ends
  // in two escaped line feeds.
  const std::string dump =
      "version=0.981\nos=Linux x64\ntimestamp=2026-12-16 10:00:00 UTC\ncore=NES\ngame=Zelda \"II\"\n"
      "fault_type=SIGSEGV (Segmentation Fault)\ncode=0x0000000B\nmodule=Quindral\nfault_addr=0x0\n"
      "unknown=1\nno equals sign\nstack_trace_begin\n/home/alice/cores/nes.so(+0x10)[0x1]\n"
      "?token=abc&x\n\nstack_trace_end\n";
  const std::string expected =
      "{\n"
      "  \"app\": \"Quindral\",\n"
      "  \"version\": \"0.981\",\n"
      "  \"os\": \"Linux x64\",\n"
      "  \"timestamp\": \"2026-12-16 10:00:00 UTC\",\n"
      "  \"core\": \"NES\",\n"
      "  \"game\": \"Zelda \\\"II\\\"\",\n"
      "  \"fault_type\": \"SIGSEGV (Segmentation Fault)\",\n"
      "  \"code\": \"0x0000000B\",\n"
      "  \"module\": \"Quindral\",\n"
      "  \"fault_addr\": \"0x0\",\n"
      "  \"stack_trace\": \"/home/[USER]/cores/nes.so(+0x10)[0x1]\\n?token=[REDACTED]&x\\n\\n\"\n"
      "}";
  EXPECT_EQ(CrashReporterBuildReportFromDump(dump), expected);
  // A dump cut short gives the defaults for what is missing.
  EXPECT_EQ(CrashReporterBuildReportFromDump("version=0.9"),
            "{\n  \"app\": \"Quindral\",\n  \"version\": \"0.9\",\n  \"os\": \"Unknown\",\n  \"timestamp\": \"\",\n"
            "  \"core\": \"Nenhum\",\n  \"game\": \"Nenhum\",\n  \"fault_type\": \"UNKNOWN\",\n  \"code\": \"\",\n"
            "  \"module\": \"\",\n  \"fault_addr\": \"\",\n  \"stack_trace\": \"\"\n}");
}

TEST_F(CrashReport, ReadsTheDiagnosticsSetting) {
  // In these cases "0" and "false" turn reporting off, while "no", an empty value and "FALSE"
  // leave it on, so the comparison minds case. The last of two equal keys wins. A key that is
  // missing, stands before any section or sits under another one, even "[diagnostics]", means off.
  // Blanks, tabs and carriage returns around names and values are ignored.
  struct Case {
    const char* file;
    const char* text;
    bool on;
  } const cases[] = {
      {"Config/quindral.ini", "[Diagnostics]\ncrash_reporting = false\n", false},
      {"Config/quindral.ini", "[Diagnostics]\ncrash_reporting\t=\tno\n", true},
      {"Config/quindral.ini", "[Diagnostics]\ncrash_reporting=\n", true},
      {"Config/quindral.ini", "[Diagnostics]\ncrash_reporting=FALSE\n", true},
      {"Config/quindral.ini", "[Diagnostics]\ncrash_reporting=1\ncrash_reporting=0\n", false},
      {"Config/quindral.ini", "[Other]\ncrash_reporting=1\n", false},
      {"Config/quindral.ini", "[diagnostics]\ncrash_reporting=1\n", false},
      {"Config/quindral.ini", "  [Diagnostics]  \r\n; c\n# c\ncrash_reporting=1\r\n", true},
      {"Config/quindral.ini", "[Diagnostics]\n[Other]\ncrash_reporting=1\n", false},
      {"Config/quindral.ini", "crash_reporting=1\n", false},
      {"quindral.ini", "[Diagnostics]\ncrash_reporting=1\n", true},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all("Config");
    // Both places are cleared, so the last case shows that the file in the working folder is read
    // when "Config" has none.
    std::filesystem::remove("quindral.ini");
    ASSERT_TRUE(TestWriteFile(c.file, c.text));
    // Without the reset, a setting held from the case before could answer in place of the file
    // just written.
    CrashReporterResetForTest();
    EXPECT_EQ(CrashReporterIsEnabled(), c.on) << c.file << ": " << c.text;
  }
}

TEST_F(CrashReport, SavingKeepsOtherLinesAndPlacesTheKey) {
  // A missing section is appended after a blank line, which is why a new file begins with one. An
  // existing section gets the key at its end, before the next header. Every copy of the key in the
  // section is rewritten, because the last one wins on reading and a stale copy could undo the
  // change. Rewritten lines lose their indent and carriage return; the other lines keep theirs.
  struct Case {
    const char* before;  // nullptr: no file
    bool on;
    const char* after;
  } const cases[] = {
      {nullptr, true, "\n[Diagnostics]\ncrash_reporting=1\n"},
      {"[Video]\nscale=2\n", false, "[Video]\nscale=2\n\n[Diagnostics]\ncrash_reporting=0\n"},
      {"[Diagnostics]\n[Remote]\nx=1\n", true, "[Diagnostics]\ncrash_reporting=1\n[Remote]\nx=1\n"},
      {"[Diagnostics]\n  crash_reporting = 0\r\nother=1\ncrash_reporting=0\n", true,
       "[Diagnostics]\ncrash_reporting=1\nother=1\ncrash_reporting=1\n"},
      {"; top\n\n[Diagnostics]\nfoo=bar\n", true, "; top\n\n[Diagnostics]\nfoo=bar\ncrash_reporting=1\n"},
      {"[A]\r\nk=v\r\n", true, "[A]\r\nk=v\r\n\n[Diagnostics]\ncrash_reporting=1\n"},
  };
  for (const Case& c : cases) {
    // Removes the folder too, so in the case without a file the save has to create it.
    std::filesystem::remove_all("Config");
    if (c.before) ASSERT_TRUE(TestWriteFile("Config/quindral.ini", c.before));
    CrashReporterSetEnabled(c.on);
    EXPECT_EQ(TestReadFile("Config/quindral.ini"), c.after) << (c.before ? c.before : "(no file)");
  }
  // A file named "Config" cannot become a folder: nothing is written, the
  // value holds for the run.
  std::filesystem::remove_all("Config");
  ASSERT_TRUE(TestWriteFile("Config", "not a folder"));
  CrashReporterSetEnabled(true);
  EXPECT_TRUE(CrashReporterIsEnabled());
  EXPECT_EQ(TestReadFile("Config"), "not a folder");
}

TEST_F(CrashReport, NextStartPostsTheSanitisedDumpAndDeletesIt) {
  FakeHttpsServer site;
  ASSERT_TRUE(site.ok());
  site.PointRemoteServicesHere();
  site.Route("POST", "/api/crash-report", 200, "ok");
  TestScopedEnv user("USER", "nobody-here");
  const std::string dump =
      "version=0.981\ncore=NES\ngame=pad\nstack_trace_begin\n/home/bob/x.so password=hunter2\nstack_trace_end\n";
  ASSERT_TRUE(TestWriteFile("crash_dump.txt", dump));
  ASSERT_TRUE(TestWriteFile("Config/quindral.ini", "[Diagnostics]\ncrash_reporting=1\n"));
  CrashReporterCheckAndDispatch();
  // Checked before waiting for the request: the dump is already gone when the call returns,
  // whatever becomes of the post, so the next start does not send it again.
  EXPECT_FALSE(std::filesystem::exists("crash_dump.txt"));
  ASSERT_TRUE(site.WaitForRequests(1, 20000));
  // The post logs its outcome once curl is done; the shut-down waits for it
  // only a bounded while, which a loaded machine may outlast.
  EXPECT_TRUE(TestWaitFor([] { return TestReadFile("quindral.log").find("Despacho assincrono") != std::string::npos; },
                          60000));
  CrashReporterShutdown();
  const auto requests = site.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/api/crash-report");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  // The expected body is built from the same dump under the same USER, so the two texts can be
  // compared byte for byte.
  EXPECT_EQ(requests[0].body, CrashReporterBuildReportFromDump(dump));
  EXPECT_NE(requests[0].body.find("/home/[USER]/x.so password=[REDACTED]\\n"), std::string::npos) << requests[0].body;
  EXPECT_EQ(requests[0].body.find("hunter2"), std::string::npos);
  EXPECT_NE(TestReadFile("quindral.log").find("[INFO] [CRASH-REPORTER] Despacho assincrono para " +
                                              site.Url("/api/crash-report") + ": SUCESSO (HTTP 200)\n"),
            std::string::npos)
      << TestReadFile("quindral.log");
  // No scratch file is left behind.
  for (const auto& e : std::filesystem::directory_iterator("."))
    EXPECT_EQ(e.path().filename().string().find("scratch_crash"), std::string::npos);
}

TEST_F(CrashReport, ReportingOffDeletesTheDumpUnread) {
  FakeHttpsServer site;
  ASSERT_TRUE(site.ok());
  site.PointRemoteServicesHere();
  site.Route("POST", "/api/crash-report", 200, "ok");
  // No settings file is written in this test, and a missing setting counts as off.
  ASSERT_TRUE(TestWriteFile("crash_dump.txt", "version=0.981\n"));
  CrashReporterCheckAndDispatch();
  EXPECT_FALSE(std::filesystem::exists("crash_dump.txt"));
  // Shutting down first gives a post started by mistake the chance to reach the server before the
  // list is found empty.
  CrashReporterShutdown();
  EXPECT_TRUE(site.Requests().empty());
}

TEST_F(CrashReport, FailedPostIsLoggedAndTestPingUsesTheSamePath) {
  FakeHttpsServer site;
  ASSERT_TRUE(site.ok());
  site.PointRemoteServicesHere();
  site.Route("POST", "/api/crash-report", 500, "no");
  // True although the server answers 500: the result does not carry the outcome of the post, which
  // shows up only in the log. The ping also goes out without the diagnostics setting being turned
  // on here.
  EXPECT_TRUE(CrashReporterSendTest());
  ASSERT_TRUE(site.WaitForRequests(1, 20000));
  // The log line is written after the server has recorded the request, so seeing the request is
  // not enough to read the log.
  EXPECT_TRUE(TestWaitFor([] { return TestReadFile("quindral.log").find("Teste manual") != std::string::npos; }, 60000));
  CrashReporterShutdown();
  const auto requests = site.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].body.find("\"fault_type\": \"TEST_DIAGNOSTIC_PING\""), std::string::npos);
  EXPECT_NE(TestReadFile("quindral.log").find("Teste manual para " + site.Url("/api/crash-report") +
                                              ": FALHA / OFFLINE"),
            std::string::npos);
}

}  // namespace
