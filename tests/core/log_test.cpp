// The application log: first-use rotation, the per-run cap, level names, the
// message length limit and the one-line appenders of other modules.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/core_private.h"
#include "core/core_runner.h"
#include "support/test_support.h"

namespace {

const char* const kCapLine = "[INFO] log cortado aqui: passou do limite desta sessao\n";

// Stands in for standard output: counts what the logger echoes without
// writing another 32 MiB to disk.
struct EchoCounter {
  size_t bytes = 0;
  size_t lines = 0;
  std::string last;  // the last line echoed
  bool line_done = false;
};

ssize_t EchoWrite(void* cookie, const char* data, size_t size) {
  auto* c = static_cast<EchoCounter*>(cookie);
  c->bytes += size;
  for (size_t i = 0; i < size; i++) {
    if (c->line_done || c->last.size() > 8192) c->last.clear();
    c->line_done = false;
    c->last.push_back(data[i]);
    if (data[i] == '\n') {
      c->lines++;
      c->line_done = true;
    }
  }
  return (ssize_t)size;
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoreLogResetForTest();
    cookie_io_functions_t io = {nullptr, EchoWrite, nullptr, nullptr};
    echo_ = fopencookie(&echo_counter_, "w", io);
    ASSERT_NE(echo_, nullptr);
    setvbuf(echo_, nullptr, _IONBF, 0);
    CoreLogSetEchoStreamForTest(echo_);
  }
  void TearDown() override {
    CoreLogResetForTest();  // closes the log before the directory goes away
    fclose(echo_);
  }
  static long FileSize(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 ? (long)st.st_size : -1;
  }
  EchoCounter echo_counter_;
  FILE* echo_ = nullptr;
};

TEST_F(LogTest, OversizedLogIsMovedAsideOnFirstUseOnly) {
  struct Case {
    long size;
    bool rotated;
  };
  const Case kCases[] = {{33554432, false}, {33554433, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.size);
    CoreLogResetForTest();
    CoreLogSetEchoStreamForTest(echo_);
    remove("quindral.log");
    ASSERT_TRUE(TestWriteFile("quindral.old.log", "previous run\n"));
    // A sparse file of the exact size costs no disk.
    FILE* big = fopen("quindral.log", "w");
    ASSERT_NE(big, nullptr);
    ASSERT_EQ(ftruncate(fileno(big), c.size), 0);
    fclose(big);

    CoreLogPrintf(1, "[TEST] first line");
    CoreLogPrintf(1, "[TEST] second line");
    const long lines = 2 * (long)strlen("[INFO] [TEST] first line\n") + 1;  // "second" is one letter longer
    if (c.rotated) {
      EXPECT_EQ(FileSize("quindral.old.log"), c.size);
      EXPECT_EQ(TestReadFile("quindral.log"), "[INFO] [TEST] first line\n[INFO] [TEST] second line\n");
    } else {
      EXPECT_EQ(TestReadFile("quindral.old.log"), "previous run\n");
      EXPECT_EQ(FileSize("quindral.log"), c.size + lines);
    }
  }
}

TEST_F(LogTest, RunStopsWritingAfter32MiBButStdoutGetsEveryLine) {
  const std::string body(2000, 'x');
  const size_t line_length = strlen("[INFO] ") + body.size() + 1;
  const size_t total_lines = 33554432 / line_length + 100;
  for (size_t i = 0; i < total_lines; i++) CoreLogPrintf(1, "%s", body.c_str());
  CoreLogPrintf(3, "[TEST] after the cap");

  // Lines go to the file while fewer than 32 MiB were written, then the cap line.
  const size_t file_lines = 33554431 / line_length + 1;
  EXPECT_EQ(FileSize("quindral.log"), (long)(file_lines * line_length + strlen(kCapLine)));
  FILE* in = fopen("quindral.log", "r");
  ASSERT_NE(in, nullptr);
  fseek(in, -(long)strlen(kCapLine), SEEK_END);
  char tail[128] = "";
  ASSERT_NE(fgets(tail, sizeof tail, in), nullptr);
  fclose(in);
  EXPECT_STREQ(tail, kCapLine);

  EXPECT_EQ(echo_counter_.lines, total_lines + 1);
  EXPECT_EQ(echo_counter_.last, "[ERROR] [TEST] after the cap\n");
}

TEST_F(LogTest, LevelNamesFollowLibretroLevels) {
  struct Case {
    int level;
    const char* line;
  };
  const Case kCases[] = {
      {0, "[DEBUG] m\n"}, {1, "[INFO] m\n"}, {2, "[WARN] m\n"},
      {3, "[ERROR] m\n"}, {7, "[LOG] m\n"},  {-1, "[LOG] m\n"},
  };
  std::string expected;
  for (const Case& c : kCases) {
    CoreLogPrintf(c.level, "m");
    expected += c.line;
    EXPECT_EQ(echo_counter_.last, c.line);
  }
  EXPECT_EQ(TestReadFile("quindral.log"), expected);
}

TEST_F(LogTest, LongMessageIsCutAt2047Characters) {
  const std::string body(3000, 'y');
  CoreLogPrintf(2, "%s", body.c_str());
  EXPECT_EQ(TestReadFile("quindral.log"), "[WARN] " + std::string(2047, 'y') + "\n");
}

TEST_F(LogTest, UnopenableLogStillEchoesToStdout) {
  ASSERT_EQ(mkdir("quindral.log", 0755), 0);  // a folder where the file should be
  CoreLogPrintf(1, "[TEST] still shown");
  EXPECT_EQ(echo_counter_.last, "[INFO] [TEST] still shown\n");
}

TEST_F(LogTest, OneLineAppendersAddLinesWithoutEcho) {
  CoreLogAppendLine("INFO", "GAMEPAD", "pad %d ligado", 1);
  CoreLogPrintf(1, "[TEST] logger");
  CoreLogAppendLine("ERROR", "AUDIO", "falhou: %s", "x");
  EXPECT_EQ(TestReadFile("quindral.log"),
            "[INFO] [GAMEPAD] pad 1 ligado\n[INFO] [TEST] logger\n[ERROR] [AUDIO] falhou: x\n");
  EXPECT_EQ(echo_counter_.lines, 1u) << "only the logger's own line is echoed";
}

// Programs the front end starts (archive tools, native ports, the browser)
// must not inherit the log: its descriptor closes on exec.
TEST_F(LogTest, ControlBytesOfOutsideTextsCannotSplitALine) {
  std::remove("quindral.log");
  CoreLogPrintf(1, "[CoreLoadGame] jogo %s", "roms/NES/a\n[ERROR] forged\x7f\t.nes");
  // A core's own message ends with its line break, which the line already has.
  CoreLogPrintf(2, "[core] disc %s\r\n", "x\ry");
  CoreLogAppendLine("INFO", "PORT", "porta %s", "b\nc");
  EXPECT_EQ(TestReadFile("quindral.log"),
            "[INFO] [CoreLoadGame] jogo roms/NES/a?[ERROR] forged??.nes\n[WARN] [core] disc x?y\n[INFO] [PORT] porta b?c\n");
  EXPECT_EQ(echo_counter_.lines, 2u);
  char text[] = "a\x01\x1f b\x7f\xc3\xa9";
  CoreLogReplaceControlBytes(text);
  EXPECT_STREQ(text, "a?? b?\xc3\xa9") << "UTF-8 letters are kept";
}

TEST_F(LogTest, LogDescriptorClosesOnExec) {
  CoreLogPrintf(1, "[T] one line opens the log");
  const std::string log = std::filesystem::absolute("quindral.log").string();
  int found = -1;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    std::filesystem::path target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target.string() == log) found = std::stoi(entry.path().filename().string());
  }
  ASSERT_GE(found, 0) << "the log is not open";
  int flags = fcntl(found, F_GETFD);
  ASSERT_GE(flags, 0);
  EXPECT_TRUE(flags & FD_CLOEXEC);
}

}  // namespace
