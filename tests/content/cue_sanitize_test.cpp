// Cue-sheet repair: a table of broken sheets beside the files of their
// folder, and what the repaired sheet ("quindral_fixed.cue", CRLF) holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "content/archive_helper.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Runs each row of a table through SanitizeCue in a folder rebuilt for that row, then checks three
// things together: the return value, the path handed back and the file on disk. A row with
// repaired text expects the path of the new file and its exact bytes. Any other row, failed ones
// included, expects the input path back and no new file. A second test covers a sheet that does
// not exist and the parsing of the quoted name on its own.
struct CueCase {
  const char* name;
  std::vector<std::string> files;  // in the sheet's folder ("dir/" makes a folder)
  const char* sheet;
  bool ok;
  const char* fixed;  // null: the sheet is used as it is, nothing written
};

TEST(CueRepair, TableOfSheets) {
  // In the row "relink then cut", a.bin is missing and x.iso is the one disc file the sheet does
  // not name, so the first line is pointed at it. b.bin is present and stays, c.bin is missing,
  // and the sheet ends before it with two lines.
  const CueCase cases[] = {
      {"all present, LF", {"a.bin", "b.bin"},
       "FILE \"a.bin\" BINARY\n  TRACK 01 MODE1/2352\nFILE \"b.bin\" BINARY\n  TRACK 02 AUDIO\n", true, nullptr},
      {"all present, mixed CR/LF", {"a.bin"}, "REM x\r\nFILE \"a.bin\" BINARY\n  TRACK 01 MODE1/2352\r\n", true, nullptr},
      {"second of three missing", {"a.bin", "c.bin"},
       "REM head\nFILE \"a.bin\" BINARY\n  TRACK 01 MODE1/2352\nFILE \"b.bin\" BINARY\n  TRACK 02 AUDIO\n"
       "FILE \"c.bin\" BINARY\n  TRACK 03 AUDIO\n",
       true, "REM head\r\nFILE \"a.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n"},
      {".bin renamed, relinked in its own case", {"Track 1.BIN"},
       "FILE \"game.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n", true,
       "FILE \"Track 1.BIN\" BINARY\r\n  TRACK 01 MODE1/2352\r\n"},
      // The file named in another letter case is missing, and being named
      // (in any case) it is no candidate either.
      {"wrong case of the name", {"GAME.BIN"}, "FILE \"game.bin\" BINARY\n  TRACK 01 MODE1/2352\n", false, nullptr},
      {"wrong case of a later name cuts the sheet", {"a.bin", "B.BIN"},
       "FILE \"a.bin\" BINARY\nFILE \"b.bin\" BINARY\n", true, "FILE \"a.bin\" BINARY\r\n"},
      {"unreferenced only by case is no candidate", {"B.bin"},
       "FILE \"a.bin\" BINARY\nFILE \"b.bin\" BINARY\n", false, nullptr},
      {"two candidates", {"x.bin", "y.img"}, "FILE \"a.bin\" BINARY\n", false, nullptr},
      {"no candidate", {"x.txt"}, "FILE \"a.bin\" BINARY\n", false, nullptr},
      {"relink then cut at a later missing file", {"x.iso", "b.bin"},
       "FILE \"a.bin\" BINARY\nFILE \"b.bin\" BINARY\nFILE \"c.bin\" BINARY\n", true,
       "FILE \"x.iso\" BINARY\r\nFILE \"b.bin\" BINARY\r\n"},
      {"unquoted missing first file", {"x.bin"}, "FILE a.bin BINARY\n", false, nullptr},
      {"unquoted later file cuts", {"a.bin"}, "FILE \"a.bin\" BINARY\nFILE b.bin BINARY\n", true,
       "FILE \"a.bin\" BINARY\r\n"},
      {"lower-case file keyword is no FILE line", {"a.bin"}, "file \"a.bin\" BINARY\n", false, nullptr},
      {"a folder counts as present", {"d.bin/"}, "FILE \"d.bin\" BINARY\n", true, nullptr},
      {"empty sheet", {}, "", false, nullptr},
      {"absolute name counts as missing", {"x.bin"}, "FILE \"/etc/passwd\" BINARY\n", true,
       "FILE \"x.bin\" BINARY\r\n"},
      {"climbing name counts as missing", {"a.bin", "sub/"},
       "FILE \"a.bin\" BINARY\nFILE \"sub/../../outside.bin\" BINARY\n", true, "FILE \"a.bin\" BINARY\r\n"},
  };
  for (const CueCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = TestWorkDir() + "/cue";
    // A repaired sheet left by the previous row would break the check that nothing was written,
    // and its disc files would count as candidates.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // This file really exists one level above the folder, so the climbing row is cut because its
    // name leaves the folder, not because the target is absent.
    TestWriteFile(TestWorkDir() + "/outside.bin", "x");
    for (const std::string& f : c.files) {
      if (f.back() == '/') fs::create_directories(dir + "/" + f);
      else TestWriteFile(dir + "/" + f, "data");
    }
    const std::string sheet = dir + "/game.cue";
    TestWriteFile(sheet, c.sheet);
    // Starts as a value no row expects, so the checks below prove that the call sets it even when
    // it returns false.
    std::string result = "x";
    EXPECT_EQ(SanitizeCue(sheet, result), c.ok);
    const std::string fixed = dir + "/quindral_fixed.cue";
    if (c.fixed) {
      EXPECT_EQ(result, fixed);
      EXPECT_EQ(TestReadFile(fixed), c.fixed);
    } else {
      EXPECT_EQ(result, sheet);
      EXPECT_FALSE(fs::exists(fixed));
    }
  }
}

TEST(CueRepair, MissingSheetAndQuotedNames) {
  std::string result;
  EXPECT_FALSE(SanitizeCue("absent.cue", result));
  EXPECT_EQ(result, "absent.cue");
  EXPECT_EQ(CueQuotedName("FILE \"a b.bin\" BINARY"), "a b.bin");
  // An empty name and a missing closing quote both give an empty string, so a caller cannot tell
  // them apart.
  EXPECT_EQ(CueQuotedName("FILE \"\" BINARY"), "");
  EXPECT_EQ(CueQuotedName("FILE \"a.bin BINARY"), "");
}

}  // namespace
