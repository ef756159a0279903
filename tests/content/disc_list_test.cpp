// Playlists and track lists unpacked from archives: a table of ".m3u",
// ".gdi" and ".toc" files beside the files of their folder, with what the
// repaired copy ("quindral_fixed.<ext>") holds; entries that leave the folder
// count as missing, and the list the archive brought is never changed. Then
// a real archive whose playlist points at the system's files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "content/archive_helper.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

struct ListCase {
  const char* name;
  const char* list;                // file name, its extension picks the kind
  std::vector<std::string> files;  // in the list's folder ("dir/" makes a folder)
  const char* text;
  bool ok;
  const char* fixed;  // null: the list is used as it is, nothing written
};

TEST(DiscLists, TableOfLists) {
  const ListCase cases[] = {
      // Playlists: each disc on its own; comments, blanks and labels kept.
      {"m3u all present", "g.m3u", {"d1.chd", "sub/d2.chd"}, "#EXTM3U\nd1.chd\n  sub/d2.chd  \n", true, nullptr},
      {"m3u absolute disc dropped", "g.m3u", {"d1.chd"}, "d1.chd\n/etc/passwd\n", true, "d1.chd\n"},
      {"m3u climbing disc dropped", "g.m3u", {"d1.chd", "sub/"}, "# two\r\nsub/../../outside.bin\r\nd1.chd\r\n", true,
       "# two\nd1.chd\n"},
      {"m3u missing disc dropped", "g.m3u", {"d2.chd"}, "d1.chd\nd2.chd|Disc 2\n", true, "d2.chd|Disc 2\n"},
      {"m3u nothing left", "g.m3u", {}, "#EXTM3U\n/etc/passwd\n../outside.bin\n", false, nullptr},
      {"m3u with a byte-order mark", "g.m3u", {"d1.chd"}, "\xEF\xBB\xBF" "d1.chd\n", true, nullptr},
      // A disc that is itself a sheet must be whole: its own files inside.
      {"m3u names a whole sheet", "g.m3u", {"d1.bin", "d1.cue:FILE \"d1.bin\" BINARY\n"}, "d1.cue\n", true, nullptr},
      {"m3u names a sheet that leaves the folder", "g.m3u",
       {"d1.bin", "d1.cue:FILE \"d1.bin\" BINARY\n", "d2.cue:FILE \"/etc/passwd\" BINARY\n"}, "d1.cue\nd2.cue\n", true,
       "d1.cue\n"},
      {"m3u names a track list that leaves the folder", "g.m3u",
       {"d1.gdi:1\n1 0 4 2352 \"../../outside.bin\" 0\n"}, "d1.gdi\n", false, nullptr},
      {"m3u names a playlist", "g.m3u", {"d1.chd", "inner.m3u:d1.chd\n"}, "inner.m3u\n", false, nullptr},
      // Track lists: cut before the first missing track, the count following.
      {"gdi all present", "g.gdi", {"t1.bin", "t2.raw", "t 3.bin"},
       "3\n1 0 4 2352 t1.bin 0\n2 600 0 2352 t2.raw 0\n3 45000 4 2352 \"t 3.bin\" 0\n", true, nullptr},
      {"gdi absolute third track cut", "g.gdi", {"t1.bin", "t2.raw"},
       "3\r\n1 0 4 2352 t1.bin 0\r\n2 600 0 2352 t2.raw 0\r\n3 45000 4 2352 /etc/passwd 0\r\n", true,
       "2\n1 0 4 2352 t1.bin 0\n2 600 0 2352 t2.raw 0\n"},
      {"gdi climbing second track cuts the rest", "g.gdi", {"t1.bin", "t3.bin"},
       "3\n1 0 4 2352 t1.bin 0\n2 600 0 2352 \"../t2.raw\" 0\n3 45000 4 2352 t3.bin 0\n", true,
       "1\n1 0 4 2352 t1.bin 0\n"},
      {"gdi first track outside", "g.gdi", {"t2.raw"}, "2\n1 0 4 2352 /etc/passwd 0\n2 600 0 2352 t2.raw 0\n", false,
       nullptr},
      {"gdi without tracks", "g.gdi", {}, "0\n", false, nullptr},
      {"gdi cut short", "g.gdi", {"t1.bin"}, "1\n1 0 4\n", false, nullptr},
      {"toc all present", "g.toc", {"a.bin", "b.bin"},
       "CD_ROM\n// comment\nTRACK MODE1\nDATAFILE \"a.bin\" 00:10:00\nTRACK AUDIO\nCD_TEXT { LANGUAGE 0 { TITLE \"x\" } }\n"
       "FILE \"b.bin\" 0 01:00:00\n",
       true, nullptr},
      {"toc absolute second track cut", "g.toc", {"a.bin"},
       "CD_ROM\nTRACK MODE1\nDATAFILE \"a.bin\"\nTRACK AUDIO\nAUDIOFILE \"/etc/passwd\" 0\nTRACK AUDIO\nFILE \"a.bin\" 0\n",
       true, "CD_ROM\nTRACK MODE1\nDATAFILE \"a.bin\"\n"},
      {"toc first track climbing", "g.toc", {"a.bin"}, "CD_ROM\nTRACK MODE1\nDATAFILE \"../a.bin\"\n", false, nullptr},
      {"toc file before any track", "g.toc", {"a.bin"}, "FILE \"/etc/passwd\" 0\nTRACK MODE1\nDATAFILE \"a.bin\"\n",
       false, nullptr},
      {"toc without tracks", "g.toc", {"a.bin"}, "CD_ROM\n", false, nullptr},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = TestWorkDir() + "/disc";
    fs::remove_all(dir);
    fs::create_directories(dir);
    TestWriteFile(TestWorkDir() + "/outside.bin", "x");
    for (const std::string& f : c.files) {
      const size_t colon = f.find(':');
      if (f.back() == '/') fs::create_directories(dir + "/" + f);
      else if (colon != std::string::npos) TestWriteFile(dir + "/" + f.substr(0, colon), f.substr(colon + 1));
      else TestWriteFile(dir + "/" + f, "data");
    }
    const std::string list = dir + "/" + c.list;
    TestWriteFile(list, c.text);
    std::string result = "x";
    EXPECT_EQ(SanitizeDiscList(list, result), c.ok);
    const std::string fixed = dir + "/quindral_fixed" + fs::path(c.list).extension().string();
    if (c.fixed) {
      EXPECT_EQ(result, fixed);
      EXPECT_EQ(TestReadFile(fixed), c.fixed);
    } else {
      EXPECT_EQ(result, list);
      EXPECT_FALSE(fs::exists(fixed));
    }
    EXPECT_EQ(TestReadFile(list), c.text) << "the list the archive brought was changed";
  }
}

TEST(DiscLists, APlaylistFromAnArchiveNeverReachesTheCoreWithOutsidePaths) {
  const std::string root = TestWorkDir();
  TestWriteFile(root + "/src/Game (Disc 1).chd", "disc one");
  TestWriteFile(root + "/src/Game.m3u", "/etc/passwd\n../../secret.chd\nGame (Disc 1).chd\n");
  TestWriteFile(root + "/src/Evil.m3u", "/etc/passwd\n");
  fs::create_directories(root + "/roms/PlayStation");
  std::string out;
  ASSERT_EQ(TestRunCommand("cd src && zip -q ../roms/PlayStation/Game.zip 'Game (Disc 1).chd' Game.m3u && "
                           "zip -q ../roms/PlayStation/Evil.zip Evil.m3u",
                           &out),
            0)
      << out;
  std::string content, core;
  ASSERT_TRUE(ArchiveExtractRom("roms/PlayStation/Game.zip", content, core));
  EXPECT_EQ(content, root + "/cache/Game/quindral_fixed.m3u");
  EXPECT_EQ(core, "cores/psx.dll");
  EXPECT_EQ(TestReadFile(content), "Game (Disc 1).chd\n");
  EXPECT_EQ(TestReadFile(root + "/cache/Game/Game.m3u"), "/etc/passwd\n../../secret.chd\nGame (Disc 1).chd\n");
  // A playlist left with no disc is no game.
  EXPECT_FALSE(ArchiveExtractRom("roms/PlayStation/Evil.zip", content, core));
}

}  // namespace
