// The archive tools as the program runs them: fake "unzip", "7z", "unrar",
// "bsdtar" and "tar" on PATH record every argument vector, so the tests pin
// the commands, their fallback order and the folder resets between them; a
// tool that sleeps is killed for time and reaped; no stray descriptor
// reaches a tool.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "content/archive_helper.h"
#include "core/core_private.h"
#include "core/core_runner.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Logs "tool|arg|arg..." then acts by mode: a listing prints one entry
// ("game.nes"), an extraction writes game.nes into its destination. A tool
// named in FAKE_FAIL as "<tool>-list" or "<tool>-x" fails instead, saying
// so on its error stream (after FAKE_NOISE lines of chatter) and leaving a
// "partial" file behind when extracting ("<tool>-x0": fails writing
// nothing); an extraction that finds such a file logs "partial-seen", which
// shows that no reset ran before it.
const char* const kFakeTool = R"(#!/bin/sh
tool=${0##*/}
{ printf '%s' "$tool"; for a in "$@"; do printf '|%s' "$a"; done; printf '\n'; } >> "$FAKE_LOG"
case "$tool:$1" in
  unzip:-Z1|unzip:-Z|7z:l|unrar:lb|bsdtar:-tf|bsdtar:-tvf|tar:-tf|tar:-tvf) mode=list ;;
  *) mode=x ;;
esac
if [ -n "$FAKE_FDS" ]; then /bin/ls /proc/$$/fd > "$FAKE_FDS"; fi
if [ -n "$FAKE_SLEEP" ] && [ "$FAKE_SLEEP" = "$tool-$mode" ]; then
  echo $$ > "$FAKE_PID"
  if [ -n "$FAKE_QUIET" ]; then exec >/dev/null 2>&1; fi
  exec /bin/sleep 30
fi
if [ "$mode" = list ]; then
  [ -n "$FAKE_SLOW" ] && /bin/sleep 0.3
  case " $FAKE_FAIL " in *" $tool-list "*) echo "$tool: cannot list" >&2; exit 2 ;; esac
  case "$tool:$1" in
    7z:l) printf 'Path = the-archive\n\nPath = %s\nAttributes = A -rw-r--r--\n' "${FAKE_ENTRY:-game.nes}" ;;
    unzip:-Z) printf -- 'Archive:  x\n%s  3.0 unx        1 tx        1 stor 24-Jan-01 00:00 game.nes\n1 file, 1 bytes uncompressed, 1 bytes compressed:  0.0%%\n' "${FAKE_MODE:--rw-r--r--}" ;;
    tar:-tvf) printf -- '%s u/g 1 2024-01-01 00:00 game.nes\n' "${FAKE_MODE:--rw-r--r--}" ;;
    bsdtar:-tvf) printf -- '%s  0 u g 1 Jan  1 00:00 game.nes\n' "${FAKE_MODE:--rw-r--r--}" ;;
    *) printf '%s\n' "${FAKE_ENTRY:-game.nes}" ;;
  esac
  exit 0
fi
dest=""; prev=""
for a in "$@"; do
  case "$prev" in -d|-C) dest=$a ;; esac
  case "$tool:$a" in 7z:-o*) dest=${a#-o} ;; esac
  prev=$a; last=$a
done
[ "$tool" = unrar ] && dest=$last
[ -e "$dest/partial" ] && echo partial-seen >> "$FAKE_LOG"
fail() {
  i=0; while [ "$i" -lt "${FAKE_NOISE:-0}" ]; do echo "chatter $i" >&2; i=$((i+1)); done
  echo "$tool: cannot write game.nes" >&2; exit 2
}
case " $FAKE_FAIL " in *" $tool-x "*) : > "$dest/partial"; fail ;; *" $tool-x0 "*) fail ;; esac
: > "$dest/game.nes"
exit 0
)";

// Gives each test a PATH that leads to one shell script installed under five tool names, so the
// archive code starts real processes without the real archivers. A test steers the script through
// FAKE_* environment variables, makes the call under test, then judges its result, the lines the
// script added to calls.log, the output folder or the program's log. The environment is shared by
// the whole process and the files by all cases of a test, so loops over cases set them afresh
// before each call, and TearDown restores PATH and unsets the variables.
class FakeTools : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = TestWorkDir();
    const char* path = getenv("PATH");
    // getenv returns null for an unset variable, and building a std::string from null is
    // undefined, hence the empty fallback.
    old_path_ = path ? path : "";
    fs::create_directories(dir_ + "/fakebin");
    for (const char* tool : {"unzip", "7z", "unrar", "bsdtar", "tar"}) {
      const std::string file = dir_ + "/fakebin/" + tool;
      // The same text goes into all five files; the script learns which tool it plays from the
      // last part of $0, its own file name.
      ASSERT_TRUE(TestWriteFile(file, kFakeTool));
      chmod(file.c_str(), 0755);
    }
    // PATH is replaced, not extended, so an archiver installed on the machine can't be picked up
    // by name. For the same reason the script calls /bin/ls and /bin/sleep by full path.
    setenv("PATH", (dir_ + "/fakebin").c_str(), 1);
    setenv("FAKE_LOG", (dir_ + "/calls.log").c_str(), 1);
    // The script only appends, so the log is created empty here; a test in which no tool runs can
    // then compare it with "".
    TestWriteFile(dir_ + "/calls.log", "");
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    // A variable left set would steer the tools of the next test in the same process. A new FAKE_*
    // variable has to be added to this list.
    for (const char* v : {"FAKE_LOG", "FAKE_FAIL", "FAKE_SLEEP", "FAKE_PID", "FAKE_QUIET", "FAKE_FDS", "FAKE_ENTRY",
                          "FAKE_MODE", "FAKE_SLOW", "FAKE_NOISE"})
      unsetenv(v);
    // Done after every test, so the short limits of the sleeping-tools test don't carry over, even
    // when one of its assertions ends it early.
    ArchiveSetTimeLimitsForTest(0, 0, 0);
  }
  std::string Calls() { return TestReadFile(dir_ + "/calls.log"); }

  std::string dir_, old_path_;
};

// One row of a fallback table. The fail field holds words separated by spaces; the script matches
// them with a space on both sides, so "7z-x" doesn't also match "7z-x0". The calls field is the
// complete expected log, in order, one line per call plus any "partial-seen" line.
struct FallbackCase {
  const char* archive;
  const char* fail;  // FAKE_FAIL
  bool ok;
  const char* calls;  // A = archive, D = destination
};

std::string Expand(std::string text, const std::string& archive, const std::string& dest) {
  std::string out;
  for (char c : text) {
    if (c == 'A') out += archive;
    else if (c == 'D') out += dest;
    else out += c;
  }
  return out;
}

// Unpacks each case's archive with its tools failing as the case says and
// compares the calls made (logged into dir) with the case's list.
void ExpectCalls(const std::vector<FallbackCase>& cases, ArchiveKind kind, const std::string& dir) {
  for (const FallbackCase& c : cases) {
    SCOPED_TRACE(std::string(c.archive) + " failing: " + c.fail);
    TestWriteFile(dir + "/calls.log", "");
    // The fakes never read the archive; the file only has to exist, because a missing one is
    // refused before any tool runs.
    TestWriteFile(c.archive, "archive bytes");
    setenv("FAKE_FAIL", c.fail, 1);
    const std::string dest = dir + "/out";
    // Without this, the "partial" file of an earlier case could cause a "partial-seen" line. With
    // it, such a line means that two tools of the same call shared a folder that wasn't emptied in
    // between.
    fs::remove_all(dest);
    EXPECT_EQ(ArchiveExtractAll(c.archive, dest, kind), c.ok);
    EXPECT_EQ(TestReadFile(dir + "/calls.log"), Expand(c.calls, c.archive, dest));
  }
}

// The script logs a call before it acts, so failed calls appear too. With "unzip-x" failing on
// g.zip, both listings pass, unzip leaves "partial" and exits with 2, and 7z then finds that file:
// no reset on this path. With "7z-x" on g.7z, bsdtar logs no "partial-seen", so the folder was
// emptied first. The last row shows a name starting with a dash passed as "./-g.zip", which a tool
// can't take for an option.
TEST_F(FakeTools, ArgumentVectorsFallbackOrderAndResetsPerFamily) {
  const std::vector<FallbackCase> cases = {
      {"g.zip", "", true, "unzip|-Z1|A\nunzip|-Z|-l|A\nunzip|-o|A|-d|D\n"},
      {"g.zip", "unzip-x", true, "unzip|-Z1|A\nunzip|-Z|-l|A\nunzip|-o|A|-d|D\n7z|x|-y|-oD|A\npartial-seen\n"},
      {"g.zip", "unzip-list", false, "unzip|-Z1|A\n"},
      {"g.7z", "", true, "7z|l|-slt|A\n7z|x|-y|-oD|A\n"},
      {"g.7z", "7z-x", true, "7z|l|-slt|A\n7z|x|-y|-oD|A\nbsdtar|-xf|A|-C|D\n"},
      {"g.7z", "7z-list", true, "7z|l|-slt|A\nbsdtar|-tf|A\nbsdtar|-tvf|A\n7z|x|-y|-oD|A\n"},
      {"g.7z", "7z-list bsdtar-list", false, "7z|l|-slt|A\nbsdtar|-tf|A\n"},
      {"g.rar", "", true, "7z|l|-slt|A\n7z|x|-y|-oD|A\n"},
      {"g.rar", "7z-list", true, "7z|l|-slt|A\nunrar|lb|A\nbsdtar|-tvf|A\n7z|x|-y|-oD|A\n"},
      {"g.rar", "7z-list unrar-list", true, "7z|l|-slt|A\nunrar|lb|A\nbsdtar|-tf|A\nbsdtar|-tvf|A\n7z|x|-y|-oD|A\n"},
      {"g.rar", "7z-x unrar-x", true,
       "7z|l|-slt|A\n7z|x|-y|-oD|A\nunrar|x|-o+|-y|A|D/\nbsdtar|-xf|A|-C|D\n"},
      {"g.rar", "7z-x unrar-x bsdtar-x", false,
       "7z|l|-slt|A\n7z|x|-y|-oD|A\nunrar|x|-o+|-y|A|D/\nbsdtar|-xf|A|-C|D\n"},
      {"g.tar", "", true, "tar|-tf|A\ntar|-tvf|A\ntar|-xf|A|-C|D\n"},
      {"g.tar.gz", "tar-x", true, "tar|-tf|A\ntar|-tvf|A\ntar|-xf|A|-C|D\n7z|x|-y|-oD|A\npartial-seen\n"},
      {"g.tgz", "", true, "tar|-tf|A\ntar|-tvf|A\ntar|-xf|A|-C|D\n"},
      {"-g.zip", "", true, "unzip|-Z1|./A\nunzip|-Z|-l|./A\nunzip|-o|./A|-d|D\n"},
  };
  ExpectCalls(cases, ArchiveKind::Game, dir_);
}

// The pairs "-x" and "-x0" separate a tool that left a file behind from one that wrote nothing.
// For g.tar.gz, "tar-x" ends in refusal with no further call, while "tar-x0" lets 7z try. A zip
// goes on to unzip in both cases, and the missing "partial-seen" line proves the folder was
// emptied.
TEST_F(FakeTools, PortPackagesTry7zFirstAndAToolThatFailedHalfwayRefusesThem) {
  // A package's long listing is still read, for the sizes its unpacking must fit.
  // A zip 7z gave up on halfway goes to unzip in the emptied folder.
  const std::vector<FallbackCase> cases = {
      {"g.zip", "", true, "unzip|-Z1|A\nunzip|-Z|-l|A\n7z|x|-y|-snld|-oD|A\n"},
      {"g.zip", "7z-x0", true, "unzip|-Z1|A\nunzip|-Z|-l|A\n7z|x|-y|-snld|-oD|A\nunzip|-o|A|-d|D\n"},
      {"g.zip", "7z-x", true, "unzip|-Z1|A\nunzip|-Z|-l|A\n7z|x|-y|-snld|-oD|A\nunzip|-o|A|-d|D\n"},
      {"g.zip", "7z-x unzip-x", false, "unzip|-Z1|A\nunzip|-Z|-l|A\n7z|x|-y|-snld|-oD|A\nunzip|-o|A|-d|D\n"},
      {"g.zip", "7z-x0 unzip-x0", false, "unzip|-Z1|A\nunzip|-Z|-l|A\n7z|x|-y|-snld|-oD|A\nunzip|-o|A|-d|D\n"},
      {"g.tar.gz", "", true, "tar|-tf|A\ntar|-tvf|A\ntar|-xf|A|-C|D\n"},
      {"g.tar.gz", "tar-x", false, "tar|-tf|A\ntar|-tvf|A\ntar|-xf|A|-C|D\n"},
      {"g.tar.gz", "tar-x0", true, "tar|-tf|A\ntar|-tvf|A\ntar|-xf|A|-C|D\n7z|x|-y|-snld|-oD|A\n"},
      {"g.7z", "7z-x", false, "7z|l|-slt|A\n7z|x|-y|-snld|-oD|A\n"},
      {"g.rar", "7z-x0", true, "7z|l|-slt|A\n7z|x|-y|-snld|-oD|A\nunrar|x|-o+|-y|A|D/\n"},
  };
  ExpectCalls(cases, ArchiveKind::PortPackage, dir_);
}

TEST_F(FakeTools, PortPackagesRefuseOnlyAWholeParentComponentAndLeaveLinksToTheInstaller) {
  struct Case {
    const char* entry;
    const char* mode;
    bool unpacked;
  };
  // The entry name reaches the program through the plain name listing and the mode through the
  // long one, which names game.nes whatever the entry is. Two dots inside a longer component pass,
  // as in "readme..txt"; ".." standing alone between slashes or backslashes, or at the end, does
  // not.
  const Case cases[] = {
      {"docs/readme..txt", "-rw-r--r--", true}, {"..hidden/x", "-rw-r--r--", true},
      {"libx.so", "lrwxrwxrwx", true},          {"../x", "-rw-r--r--", false},
      {"a/../../x", "-rw-r--r--", false},       {"a\\..\\x", "-rw-r--r--", false},
      {"a/..", "-rw-r--r--", false},            {"/etc/x", "-rw-r--r--", false},
      {"C:x", "-rw-r--r--", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + " " + c.mode);
    // Two archive types, because their listings come from different tools in different layouts:
    // unzip for one, tar for the other.
    for (const char* archive : {"p.zip", "p.tar.gz"}) {
      TestWriteFile(dir_ + "/calls.log", "");
      TestWriteFile(archive, "archive bytes");
      setenv("FAKE_ENTRY", c.entry, 1);
      setenv("FAKE_MODE", c.mode, 1);
      fs::remove_all(dir_ + "/out");
      EXPECT_EQ(ArchiveExtractAll(archive, dir_ + "/out", ArchiveKind::PortPackage), c.unpacked) << archive;
      // A game archive keeps its stricter rule.
      fs::remove_all(dir_ + "/out");
      // Expected false for every row, including the three a port package accepts: the two names
      // with dots inside a component and the symbolic link.
      EXPECT_FALSE(ArchiveExtractAll(archive, dir_ + "/out")) << archive;
    }
  }
}

// Covers both entry points; the empty log shows that neither started even a listing.
TEST_F(FakeTools, MissingArchiveRunsNothing) {
  EXPECT_FALSE(ArchiveExtractAll("absent.zip", dir_ + "/out"));
  std::string content, core;
  EXPECT_FALSE(ArchiveExtractRom("absent.7z", content, core));
  EXPECT_EQ(Calls(), "");
}

TEST_F(FakeTools, UnsafeNamesAndLinkEntriesAreRefusedBeforeUnpacking) {
  struct Case {
    const char* archive;
    const char* entry;
    const char* mode;
    bool unpacked;
  };
  // Most rows vary the name and two vary the mode: "l" marks a symbolic link, "h" a hard link in
  // tar's listing. The last row is accepted, which proves that the search for an extraction call
  // below can find one.
  const Case cases[] = {
      {"a.zip", "../evil.nes", "-rw-r--r--", false}, {"a.zip", "/etc/evil.nes", "-rw-r--r--", false},
      {"a.zip", "\\evil.nes", "-rw-r--r--", false},  {"a.zip", "C:evil.nes", "-rw-r--r--", false},
      {"a.zip", "my..game.nes", "-rw-r--r--", false}, {"a.zip", "/", "-rw-r--r--", false},
      {"a.zip", "game.nes", "lrwxrwxrwx", false},    {"a.tar", "game.nes", "hrw-r--r--", false},
      {"a.7z", "../x.nes", "-rw-r--r--", false},     {"a.tar", "ok/game.nes", "-rw-r--r--", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.archive) + " " + c.entry + " " + c.mode);
    TestWriteFile(dir_ + "/calls.log", "");
    TestWriteFile(c.archive, "archive bytes");
    setenv("FAKE_ENTRY", c.entry, 1);
    setenv("FAKE_MODE", c.mode, 1);
    fs::remove_all(dir_ + "/out");
    EXPECT_EQ(ArchiveExtractAll(c.archive, dir_ + "/out"), c.unpacked);
    // Each marker belongs to certain tools' extraction calls: "|x|" to 7z and unrar, "-xf" to tar
    // and bsdtar, "|-o|" to unzip. The listing calls contain none of them.
    EXPECT_EQ(Calls().find("|x|") != std::string::npos || Calls().find("-xf") != std::string::npos ||
                  Calls().find("|-o|") != std::string::npos,
              c.unpacked)
        << Calls();
  }
}

// A refusal for a failed tool names the archive, every tool that failed and
// the end of what each said on its error stream, bounded however much it said.
TEST_F(FakeTools, AFailedToolIsLoggedWithTheEndOfItsErrorOutput) {
  // Takes the log's echo so the expected refusals don't clutter the test output; the checks read
  // quindral.log instead. It has to stay open until the final log reset, since the logger holds
  // it.
  FILE* quiet = fopen("/dev/null", "w");
  struct Case {
    const char* archive;
    const char* fail;
    int noise;  // lines of chatter before the reason
    const char* log;
  } const cases[] = {
      {"g.7z", "7z-x bsdtar-x", 0,
       "[ARCHIVE] g.7z recusado: extracao falhou: 7z saiu com status 2: 7z: cannot write game.nes; bsdtar saiu com "
       "status 2: bsdtar: cannot write game.nes"},
      {"g.zip", "unzip-list", 0,
       "[ARCHIVE] g.zip recusado antes de extrair: listagem falhou: unzip saiu com status 2: unzip: cannot list"},
      {"g.tar", "tar-x0 7z-x0", 20000,
       "; 7z saiu com status 2: chatter 19998 | chatter 19999 | 7z: cannot write game.nes"},
      {"p.tar.gz", "tar-x", 0, "[ARCHIVE] p.tar.gz recusado: extracao parou no meio: tar saiu com status 2: tar: "
                               "cannot write game.nes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    CoreLogResetForTest();
    CoreLogSetEchoStreamForTest(quiet);
    // Each case must see its own refusal alone, or the search for a second "[ARCHIVE]" would find
    // the line of the case before.
    fs::remove("quindral.log");
    TestWriteFile(c.archive, "archive bytes");
    setenv("FAKE_FAIL", c.fail, 1);
    // 20000 lines of chatter come to about 269 kB per tool, more than a default Linux pipe holds,
    // so a runner that read the errors only after the tool's exit would hang. Counting starts at
    // 0, which is why the expected tail shows 19998 and 19999.
    setenv("FAKE_NOISE", std::to_string(c.noise).c_str(), 1);
    fs::remove_all(dir_ + "/out");
    // The first letter of the archive name picks the kind: p.tar.gz is unpacked as a port package,
    // the others as games.
    const ArchiveKind kind = c.archive[0] == 'p' ? ArchiveKind::PortPackage : ArchiveKind::Game;
    EXPECT_FALSE(ArchiveExtractAll(c.archive, dir_ + "/out", kind));
    const std::string log = TestReadFile("quindral.log");
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
    EXPECT_LT(log.size(), 1500u) << "the tool's output is not bounded:\n" << log;
    EXPECT_EQ(log.find("[ARCHIVE]"), log.rfind("[ARCHIVE]")) << "more than one line:\n" << log;
  }
  CoreLogResetForTest();
  fclose(quiet);
}

// Signal 0 delivers nothing and only asks whether the process exists. A zombie still counts as
// existing, so ESRCH means the tool has ended and its parent has waited for it.
bool Reaped(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

TEST_F(FakeTools, SleepingToolsAreKilledAtTheirLimitAndReaped) {
  struct Case {
    const char* sleeper;
    bool quiet;  // closes its output first, so only the wait limit stops it
  };
  // A tool that is not quiet keeps its output open while it sleeps. The quiet one points it at
  // /dev/null, so a reader sees the end of the output at once although the process lives on.
  const Case cases[] = {{"unzip-x", false}, {"unzip-list", false}, {"unzip-list", true}};
  ArchiveSetTimeLimitsForTest(300, 300, 300);
  setenv("FAKE_FAIL", "7z-x", 1);  // no fallback rescues the killed unzip
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sleeper) + (c.quiet ? " quiet" : ""));
    TestWriteFile("g.zip", "archive bytes");
    // Unlike FAKE_FAIL this is compared as a whole, not as a list, so one tool in one mode can
    // sleep.
    setenv("FAKE_SLEEP", c.sleeper, 1);
    setenv("FAKE_PID", (dir_ + "/pid").c_str(), 1);
    if (c.quiet) setenv("FAKE_QUIET", "1", 1);
    else unsetenv("FAKE_QUIET");
    // A pid left from the case before would belong to a process already reaped and let the check
    // below pass without a new tool having run.
    fs::remove(dir_ + "/pid");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ArchiveExtractAll("g.zip", dir_ + "/out"));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // 20 s leaves plenty of room for a slow machine yet stays below the 30 s the tool would sleep
    // if nobody killed it.
    EXPECT_LT(seconds, 20.0) << "the 30 s sleeper was not cut off at its limit";
    const pid_t pid = (pid_t)atoi(TestReadFile(dir_ + "/pid").c_str());
    // The script replaces itself with sleep through exec, so the pid it wrote is the sleeper's
    // own. An empty file gives 0, and kill with pid 0 would address the test's own process group.
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(Reaped(pid)) << "the killed tool is still a process (zombie?)";
  }
}

TEST_F(FakeTools, AStopDuringAnUnpackingKillsTheToolAndEndsTheGameLoadAtOnce) {
  FILE* quiet = fopen("/dev/null", "w");
  CoreLogResetForTest();
  CoreLogSetEchoStreamForTest(quiet);
  TestWriteFile("roms/NES/game.zip", "archive bytes");
  setenv("FAKE_SLEEP", "unzip-x", 1);
  setenv("FAKE_PID", (dir_ + "/pid").c_str(), 1);
  ASSERT_TRUE(CoreRequestLoad("roms/NES/game.zip", nullptr));
  // Waits up to 2000 x 10 ms = 20 s for the pid, so that the stop arrives while the tool is
  // running and not before it starts. The file is tested for content because the shell creates it
  // before writing to it.
  for (int i = 0; i < 2000 && TestReadFile(dir_ + "/pid").empty(); ++i) usleep(10000);
  const pid_t pid = (pid_t)atoi(TestReadFile(dir_ + "/pid").c_str());
  ASSERT_GT(pid, 0) << "the unpacking tool never started";
  const auto start = std::chrono::steady_clock::now();
  CoreShutdown(false);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The stop's own bound is 8 s, after which the core thread is given up.
  EXPECT_LT(seconds, 4.0) << "the stop waited for the tool";
  // Together with the time bound this shows that the core thread ended by itself instead of being
  // given up.
  EXPECT_FALSE(CoreWasForceKilled());
  EXPECT_TRUE(Reaped(pid)) << "the unpacking tool outlived the stop";
  EXPECT_FALSE(fs::exists("cache/game")) << "the stopped unpacking left its folder";
  EXPECT_STREQ(CoreGetToast(), "") << "a stop is no fault of the archive";
  CoreLogResetForTest();
  fclose(quiet);
}

// Must exist although it does nothing: by default SIGALRM ends the process, and an ignored signal
// would not interrupt a blocking call.
void OnTimer(int) {}

TEST_F(FakeTools, SignalsDuringTheWaitsAreRetried) {
  // A handler without SA_RESTART makes every blocking poll, read and wait
  // of the runner return EINTR every few milliseconds.
  struct sigaction action = {}, old_action = {};
  action.sa_handler = OnTimer;
  ASSERT_EQ(sigaction(SIGALRM, &action, &old_action), 0);
  // The values are microseconds: the first signal comes after 3 ms and then one every 3 ms.
  itimerval every = {{0, 3000}, {0, 3000}}, off = {};
  ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);
  // Makes each listing take 0.3 s, so about 100 signals arrive during one wait; tar lists twice
  // before it extracts.
  setenv("FAKE_SLOW", "1", 1);
  TestWriteFile("g.tar", "archive bytes");
  // The result is kept and checked after the cleanup, so the timer doesn't run on into the
  // assertions.
  const bool ok = ArchiveExtractAll("g.tar", dir_ + "/out");
  // The timer stops before the old handler returns; in the other order a late signal could meet
  // the default action and end the test program.
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old_action, nullptr);
  EXPECT_TRUE(ok) << Calls();
  EXPECT_TRUE(fs::exists(dir_ + "/out/game.nes"));
}

TEST_F(FakeTools, ToolsGetOnlyTheirStandardStreams) {
  const int leaked = open("/dev/null", O_RDONLY);  // no close-on-exec on purpose
  ASSERT_GE(leaked, 0);
  // A fixed high number stays clear of the low descriptors a shell opens for itself. dup2 leaves
  // close-on-exec off on the copy, so it would be inherited unless the runner prevents that.
  ASSERT_EQ(dup2(leaked, 57), 57);
  close(leaked);
  // Each run of the script overwrites this file, so what is read below is the list of the last
  // tool, the one that extracted.
  setenv("FAKE_FDS", (dir_ + "/fds").c_str(), 1);
  TestWriteFile("g.zip", "archive bytes");
  EXPECT_TRUE(ArchiveExtractAll("g.zip", dir_ + "/out"));
  close(57);
  // The added newline lets the first entry be matched as a whole line too, so a search for 0 can't
  // be satisfied by a number such as 10.
  const std::string fds = "\n" + TestReadFile(dir_ + "/fds");
  // Finding descriptor 0 proves that the list was really taken; otherwise an empty file would pass
  // the check for 57.
  EXPECT_NE(fds.find("\n0\n"), std::string::npos) << fds;
  EXPECT_EQ(fds.find("\n57\n"), std::string::npos) << "a descriptor of the program leaked into the tool:" << fds;
}

}  // namespace
