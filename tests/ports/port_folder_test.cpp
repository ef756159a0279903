// The choice of a port's folder and executable: catalog paths, the search for
// a Linux program, launch scripts and batch files, links out of the folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ports/ports_private.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Describes one entry to create. The name is relative to the folder and may contain a subfolder,
// which is then listed before its contents; the mode is not used for kDir.
struct FileSpec {
  const char* name;
  enum Kind { kElf, kScript, kText, kDir } kind;
  unsigned mode;
};

void MakeFile(const std::string& path, FileSpec::Kind kind, unsigned mode) {
  if (kind == FileSpec::kDir) {
    fs::create_directories(path);
    return;
  }
  // The literal is split after \x7f because E is a hex digit and would otherwise become part of
  // the escape. The result has the start of an ELF file, enough to be recognised as a program but
  // not to run.
  const std::string data = kind == FileSpec::kElf      ? std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(64, '\0')
                           : kind == FileSpec::kScript ? "#!/bin/sh\nexit 0\n"
                                                       : "text\n";
  ASSERT_TRUE(TestWriteFile(path, data));
  // Set separately because chmod is not reduced by the process's umask, so modes such as 0610 are
  // exact.
  chmod(path.c_str(), mode);
}

// Creates the entries in the order given; an empty list leaves an empty folder.
void MakeFolder(const std::string& dir, const std::vector<FileSpec>& files) {
  fs::create_directories(dir);
  for (const FileSpec& f : files) MakeFile(dir + "/" + f.name, f.kind, f.mode);
}

struct SearchCase {
  const char* what;
  std::vector<FileSpec> files;
  const char* expected;  // file name inside the folder, "" for none
};

TEST(PortFolder, SearchChoosesTheLinuxProgram) {
  using F = FileSpec;
  // Capitals sort before small letters, so "UnityCrashHandler64" beats "game". Names with a fixed
  // rank ignore the order: launch.bat is taken although "a.cmd" sorts first. launch.sh needs no
  // execute bit, unlike a program.
  const SearchCase cases[] = {
      {"program beside script, library and text",
       {{"Game", F::kElf, 0755}, {"Game.sh", F::kScript, 0755}, {"libGame.so", F::kElf, 0755},
        {"README.txt", F::kText, 0644}},
       "Game"},
      {"byte order picks the capital first", {{"game", F::kElf, 0755}, {"Game", F::kElf, 0755}}, "Game"},
      {"no execute bit", {{"Game", F::kElf, 0644}}, ""},
      {"interpreter script with execute bit", {{"start", F::kScript, 0755}}, ""},
      {"updater is a helper", {{"Updater", F::kElf, 0755}}, ""},
      {"crash handlers not in the list are programs",
       {{"game", F::kElf, 0755}, {"UnityCrashHandler64", F::kElf, 0755}, {"crashpad_handler", F::kElf, 0755}},
       "UnityCrashHandler64"},
      {"group execute bit is enough", {{"Game.x86_64", F::kElf, 0610}}, "Game.x86_64"},
      {"versioned library is taken", {{"libfoo.so.1", F::kElf, 0755}}, "libfoo.so.1"},
      {"launch.sh when no program", {{"launch.sh", F::kScript, 0755}, {"Game.exe", F::kText, 0644}}, "launch.sh"},
      {"launch.sh wins over launch.bat (a batch file cannot start here)",
       {{"launch.bat", F::kText, 0644}, {"launch.sh", F::kScript, 0644}}, "launch.sh"},
      {"program wins over launch.sh", {{"launch.sh", F::kScript, 0755}, {"zz", F::kElf, 0700}}, "zz"},
      {"only launch.bat", {{"launch.bat", F::kText, 0644}, {"a.cmd", F::kText, 0644}}, "launch.bat"},
      {"Windows files and a start.cmd", {{"Game.exe", F::kText, 0755}, {"start.cmd", F::kText, 0644}}, "start.cmd"},
      {"batch files by byte order", {{"b.BAT", F::kText, 0644}, {"a.cmd", F::kText, 0644}}, "a.cmd"},
      {"programs one level down are not searched", {{"bin", F::kDir, 0755}, {"bin/game", F::kElf, 0755}}, ""},
      {"empty folder", {}, ""},
  };
  int n = 0;
  for (const SearchCase& c : cases) {
    // A folder of its own for each case, so files of one cannot be found by the next.
    const std::string dir = "ports/case" + std::to_string(n++);
    MakeFolder(dir, c.files);
    // No result is an empty string, not the folder with a slash after it.
    const std::string expected = c.expected[0] ? dir + "/" + c.expected : "";
    EXPECT_EQ(FindBestExecutable(dir), expected) << c.what;
    // Without a definition there are no catalog paths to try, so the result must equal that of the
    // search.
    EXPECT_EQ(ResolvePortExe(nullptr, dir), expected) << c.what;
  }
  EXPECT_EQ(FindBestExecutable("ports/missing"), "");
  EXPECT_EQ(FindBestExecutable(""), "");
}

// The two catalog paths differ in weight. exe_relpath is final: if it does not lead to a file
// there is no program. exe_hint is only a first try, and when it fails the folder is searched.
TEST(PortFolder, CatalogPathsComeFirstAndNeverFallBack) {
  MakeFolder("ports/p", {{"Game", FileSpec::kElf, 0755}, {"bin", FileSpec::kDir, 0755},
                         {"bin/real", FileSpec::kText, 0644}, {"Other", FileSpec::kText, 0644}});
  PortDefinition def;
  def.id = "p";
  def.exe_relpath = "bin/missing";
  EXPECT_EQ(ResolvePortExe(&def, "ports/p"), "");  // no search after a missing exact path
  def.exe_relpath = "bin/real";
  EXPECT_EQ(ResolvePortExe(&def, "ports/p"), "ports/p/bin/real");  // no format or permission check
  def.exe_relpath = "bin";
  EXPECT_EQ(ResolvePortExe(&def, "ports/p"), "");  // a folder is not a program

  // Has to be emptied, because a set exe_relpath would end the lookup before the hint is tried.
  def.exe_relpath.clear();
  def.exe_hint = "Other";
  EXPECT_EQ(ResolvePortExe(&def, "ports/p"), "ports/p/Other");
  // There is no Game.exe in the folder, so the hint is tried again without its ending and finds
  // "Game".
  def.exe_hint = "Game.exe";
  EXPECT_EQ(ResolvePortExe(&def, "ports/p"), "ports/p/Game");
  def.exe_hint = "missing";
  EXPECT_EQ(ResolvePortExe(&def, "ports/p"), "ports/p/Game");  // the search follows a hint that fails
  def.exe_hint = ".exe";
  MakeFile("ports/p/.exe", FileSpec::kText, 0644);
  EXPECT_EQ(ResolvePortExe(&def, "ports/p"), "ports/p/.exe");
  fs::remove("ports/p/.exe");
  EXPECT_EQ(ResolvePortExe(&def, "ports/p"), "ports/p/Game");  // ".exe" is not shortened to ""
  EXPECT_EQ(ResolvePortExe(&def, ""), "");
}

TEST(PortFolder, LinksOutOfThePortFolderAreNeverChosen) {
  // A package may carry links; the launcher changes the mode of what it
  // starts, so a link to a program elsewhere must not be the port's program.
  MakeFolder("outside", {{"tool", FileSpec::kElf, 0755}});
  fs::create_directories("ports/evil");
  // One absolute and one relative link, so that both forms are seen to be resolved before the
  // check.
  fs::create_symlink(fs::absolute("outside/tool"), "ports/evil/Game");
  fs::create_symlink("../../outside/tool", "ports/evil/hint");
  EXPECT_EQ(FindBestExecutable("ports/evil"), "");
  PortDefinition def;
  def.exe_relpath = "hint";
  EXPECT_EQ(ResolvePortExe(&def, "ports/evil"), "");
  def.exe_relpath.clear();
  def.exe_hint = "hint";
  EXPECT_EQ(ResolvePortExe(&def, "ports/evil"), "");
  // A link that stays inside is fine, and so is a port folder that is itself
  // a link to another disk.
  MakeFolder("ports/evil/real", {{"game", FileSpec::kElf, 0755}});
  fs::create_symlink("real/game", "ports/evil/inner");
  // "Game" sorts before "inner" but leads outside and is passed over. The result is the path of
  // the link, not of its target, and real/game is reached only through it because subfolders are
  // not searched.
  EXPECT_EQ(FindBestExecutable("ports/evil"), "ports/evil/inner");
  fs::create_symlink(fs::absolute("outside"), "ports/linked");
  // The folder's own link is resolved first, and "inside" is then judged from the folder it leads
  // to.
  EXPECT_EQ(FindBestExecutable("ports/linked"), "ports/linked/tool");
}

TEST(PortFolder, LaunchScriptsAndBatchFilesOutOfThePortFolderAreSkipped) {
  MakeFolder("outside", {{"secret", FileSpec::kText, 0600}, {"start.cmd", FileSpec::kText, 0644}});
  const std::string secret = fs::absolute("outside/secret").string();
  fs::create_directories("ports/l1");
  fs::create_symlink(secret, "ports/l1/launch.sh");
  EXPECT_EQ(FindBestExecutable("ports/l1"), "");
  // The next launcher that stays inside is taken instead.
  MakeFolder("ports/l2", {{"launch.bat", FileSpec::kText, 0644}});
  fs::create_symlink("../../outside/secret", "ports/l2/launch.sh");
  EXPECT_EQ(FindBestExecutable("ports/l2"), "ports/l2/launch.bat");
  MakeFolder("ports/l3", {{"b.cmd", FileSpec::kText, 0644}});
  // "a.cmd" would win over "b.cmd" by byte order, and launch.bat by rank, but both lead out of the
  // folder.
  fs::create_symlink(fs::absolute("outside/start.cmd"), "ports/l3/a.cmd");
  fs::create_symlink(secret, "ports/l3/launch.bat");
  EXPECT_EQ(FindBestExecutable("ports/l3"), "ports/l3/b.cmd");
  // Each one skipped is logged.
  const std::string log = TestReadFile("quindral.log");
  for (const char* path : {"ports/l1/launch.sh", "ports/l2/launch.sh", "ports/l3/a.cmd", "ports/l3/launch.bat"})
    EXPECT_NE(log.find(std::string("ignorado, leva para fora da pasta do port: ") + path), std::string::npos) << path;
  struct stat st;
  ASSERT_EQ(stat(secret.c_str(), &st), 0);
  // The private file still has its mode, so choosing a launcher did not change permissions through
  // the link.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The same port may exist in both places; app/ports is used only while ports has nothing under
// that name.
TEST(PortFolder, PortDirPrefersPortsOverApp) {
  EXPECT_EQ(ResolvePortDir("x"), "");
  MakeFolder("app/ports/x", {});
  EXPECT_EQ(ResolvePortDir("x"), "app/ports/x");
  MakeFolder("ports/x", {});
  EXPECT_EQ(ResolvePortDir("x"), "ports/x");
  ASSERT_TRUE(TestWriteFile("ports/file", "plain"));
  EXPECT_EQ(ResolvePortDir("file"), "ports/file");  // anything existing counts
  EXPECT_EQ(ResolvePortExe(nullptr, "ports/file"), "");
  // The existence check follows links, so a link to nothing counts as missing.
  fs::create_symlink("nowhere", "ports/dangling");
  EXPECT_EQ(ResolvePortDir("dangling"), "");
}

TEST(PortFolder, HelpersAndLowerCase) {
  // Only ASCII letters change. The two bytes in the middle are a capital accented letter in UTF-8
  // and stay as they are.
  EXPECT_EQ(ToLowerStr("AbC-\xc3\x89Z"), "abc-\xc3\x89z");
  EXPECT_EQ(BestExeAmong({}), "");
  EXPECT_EQ(BestExeAmong({"d/b", "d/B", "d/a"}), "d/B");
  // A name that is the beginning of another sorts before it.
  EXPECT_EQ(BestExeAmong({"d/ab", "d/a"}), "d/a");
  EXPECT_TRUE(IsUnixNeverExecutable(".so"));
  EXPECT_TRUE(IsUnixNeverExecutable(".o"));
  EXPECT_FALSE(IsUnixNeverExecutable(".x86_64"));
  EXPECT_FALSE(IsUnixNeverExecutable(".exe"));
  // Three bytes, one short of the ELF signature: a file too short to compare is simply not a
  // program.
  ASSERT_TRUE(TestWriteFile("short", "\x7f" "EL"));
  EXPECT_FALSE(LooksLikeRealBinary("short"));
  EXPECT_FALSE(LooksLikeRealBinary("missing"));
  EXPECT_TRUE(PortExeIsBatchFile("ports/x/Launch.BAT"));
  EXPECT_TRUE(PortExeIsBatchFile("ports/x/a.cmd"));
  EXPECT_FALSE(PortExeIsBatchFile("ports/x/launch.sh"));
  // Without a dot, "bat" is the file's name and not its ending.
  EXPECT_FALSE(PortExeIsBatchFile("ports/x/bat"));
}

// Paths are compared after links and ".." are resolved, and the last parts need not exist yet, so
// a file can be checked before it is created. The folder itself counts as inside, but a missing
// folder contains nothing.
TEST(PortFolder, PathInsideFollowsLinks) {
  MakeFolder("ports/q/sub", {});
  MakeFolder("elsewhere", {});
  fs::create_symlink(fs::absolute("elsewhere"), "ports/q/out");
  EXPECT_TRUE(PortPathInside("ports/q", "ports/q"));
  EXPECT_TRUE(PortPathInside("ports/q", "ports/q/sub/new-file"));
  EXPECT_TRUE(PortPathInside("ports/q", "ports/q/sub/../x"));
  // As text this begins with "ports/q/", so comparing prefixes alone would accept it.
  EXPECT_FALSE(PortPathInside("ports/q", "ports/q/../q2/x"));
  EXPECT_FALSE(PortPathInside("ports/q", "ports/q/out/file"));
  EXPECT_FALSE(PortPathInside("ports/missing", "ports/missing/x"));
}

}  // namespace
