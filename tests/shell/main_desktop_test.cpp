// Desktop integration: the desktop entry's escaping (checked with
// desktop-file-validate and by reading the Exec value back), rewriting only
// on change, the data folder choice and the embedded icon.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "shell/main_private.h"
#include "support/test_support.h"

namespace {

// Reads an Exec value back the way a launcher does: the string escapes
// first, then the one quoted argument with its backslash escapes, "%%" as "%".
bool ParseExecArgument(const std::string& value, std::string* arg) {
  // The first pass undoes only the string escapes and leaves the result in s; quotes, "$" and "%"
  // wait for the second pass. The file text "/a\\$b/Q" becomes "/a\$b/Q" here, and the loop below
  // then turns \$ into $, giving /a$b/Q.
  std::string s;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      s += value[i];
      continue;
    }
    // A backslash as the last character has nothing to escape, so the value is malformed.
    if (++i >= value.size()) return false;
    switch (value[i]) {
      case 's': s += ' '; break;
      case 'n': s += '\n'; break;
      case 't': s += '\t'; break;
      case 'r': s += '\r'; break;
      case '\\': s += '\\'; break;
      default: return false;
    }
  }
  // Without the size check a lone quote would count as both the opening and the closing one.
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  arg->clear();
  // The bound stops before the closing quote, so the s[++i] reads below land on that quote at the
  // furthest and stay inside s.
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    char c = s[i];
    if (c == '\\') {
      char n = s[++i];
      if (n != '"' && n != '`' && n != '$' && n != '\\') return false;
      *arg += n;
    } else if (c == '"' || c == '`' || c == '$') {
      return false;  // must have been escaped
    } else if (c == '%') {
      if (s[++i] != '%') return false;  // a field code, not part of the path
      *arg += '%';
    } else {
      *arg += c;
    }
  }
  return true;
}

std::string LineOf(const std::string& text, const std::string& key) {
  // The newline in front ties the key to the start of a line, so a key on the very first line of
  // the text is not found. The 2 added below covers that newline and the "=".
  size_t p = text.find("\n" + key + "=");
  if (p == std::string::npos) return std::string();
  p += key.size() + 2;
  // On a last line without a newline, find returns npos and substr clamps the huge count to the
  // end of the text.
  return text.substr(p, text.find('\n', p) - p);
}

TEST(MainDesktop, ExecValueQuotesAndEscapes) {
  struct Case {
    const char* path;
    const char* exec;
  };
  // Quoting puts one backslash before a special character, and the string escape then doubles each
  // backslash. So a quote gets two in the file, and a backslash, already two after quoting,
  // becomes four.
  const Case cases[] = {
      {"/opt/q/Quindral", "\"/opt/q/Quindral\""},
      {"/home/u/My Games/Quindral", "\"/home/u/My Games/Quindral\""},
      {"/a\"b/Q", "\"/a\\\\\"b/Q\""},       // double quote: two backslashes before it
      {"/a$b/Q", "\"/a\\\\$b/Q\""},          // dollar sign
      {"/a`b/Q", "\"/a\\\\`b/Q\""},          // backquote
      {"/a\\b/Q", "\"/a\\\\\\\\b/Q\""},      // backslash: four in the file
      {"/100%/Q", "\"/100%%/Q\""},           // not a field code
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MainDesktopExecValue(c.path), c.exec) << c.path;
    std::string back;
    // The table fixes the exact bytes; reading them back shows that they also mean the original
    // path.
    ASSERT_TRUE(ParseExecArgument(MainDesktopExecValue(c.path), &back)) << c.path;
    EXPECT_EQ(back, c.path);
  }
}

TEST(MainDesktop, EntryForAwkwardPathValidatesAndLaunchesThatPath) {
  const std::string data = TestWorkDir() + "/data";
  const std::string exe = TestWorkDir() + "/My \"Best\" Games $HOME `x` 100% back\\slash/Quindral";
  MainInstallDesktopFiles(data, exe);
  const std::string entry_path = data + "/applications/quindral-emu.desktop";
  const std::string entry = TestReadFile(entry_path);
  ASSERT_FALSE(entry.empty());
  // Searching backwards from position 0 can match only at 0, which makes this a "starts with"
  // test.
  EXPECT_EQ(entry.rfind("[Desktop Entry]\nType=Application\nName=Quindral Emulador\n"
                        "Comment=Frontend de emulacao e ports nativos\nExec=",
                        0),
            0u)
      << entry;
  EXPECT_NE(entry.find("\nTerminal=false\nCategories=Game;Emulator;\nStartupWMClass=quindral-emu\n"),
            std::string::npos);

  std::string out;
  int status = TestRunCommand("desktop-file-validate '" + entry_path + "'", &out);
  EXPECT_EQ(status, 0) << out;
  // The validator can print warnings and still exit with 0, so its output has to be empty too.
  EXPECT_EQ(out, "") << "desktop-file-validate reports:\n" << out;

  std::string launched;
  // LineOf gives an empty string when the entry has no Exec line, and the parser rejects that as
  // too short.
  ASSERT_TRUE(ParseExecArgument(LineOf(entry, "Exec"), &launched)) << LineOf(entry, "Exec");
  EXPECT_EQ(launched, exe);
  EXPECT_EQ(LineOf(entry, "Path"), TestWorkDir() + "/My \"Best\" Games $HOME `x` 100% back\\\\slash")
      << "Path is a plain string: only its backslash is escaped";
  EXPECT_EQ(LineOf(entry, "Icon"), data + "/icons/quindral-emu.png");
  // The size is passed because a PNG holds zero bytes, where a plain C string would end.
  EXPECT_EQ(TestReadFile(data + "/icons/quindral-emu.png"),
            std::string((const char*)QUINDRAL_ICON_PNG, QUINDRAL_ICON_PNG_SIZE));
}

time_t MTime(const std::string& path) {
  struct stat st;
  // The -1 for a missing file cannot equal the 2000 date, so the "left alone" checks fail if a
  // file has vanished.
  return stat(path.c_str(), &st) == 0 ? st.st_mtime : (time_t)-1;
}

TEST(MainDesktop, UnchangedFilesAreNotRewritten) {
  const std::string data = TestWorkDir() + "/data";
  const std::string entry = data + "/applications/quindral-emu.desktop";
  const std::string icon = data + "/icons/quindral-emu.png";
  MainInstallDesktopFiles(data, "/opt/q/Quindral");
  // st_mtime counts whole seconds, so a rewrite within the same second as the first install would
  // go unnoticed. An old date makes any rewrite visible.
  struct utimbuf old_times = {946684800, 946684800};  // 2000-01-01
  ASSERT_EQ(utime(entry.c_str(), &old_times), 0);
  ASSERT_EQ(utime(icon.c_str(), &old_times), 0);

  MainInstallDesktopFiles(data, "/opt/q/Quindral");
  EXPECT_EQ(MTime(entry), 946684800) << "same content: entry left alone";
  EXPECT_EQ(MTime(icon), 946684800) << "same content: icon left alone";

  MainInstallDesktopFiles(data, "/opt/moved/Quindral");
  EXPECT_NE(MTime(entry), 946684800) << "the executable moved: entry rewritten";
  // MTime also differs from the old date when the file is gone, so the content is checked as well.
  EXPECT_NE(TestReadFile(entry).find("Exec=\"/opt/moved/Quindral\""), std::string::npos);

  ASSERT_TRUE(TestWriteFile(icon, "edited"));
  MainInstallDesktopFiles(data, "/opt/moved/Quindral");
  EXPECT_EQ(TestReadFile(icon).size(), QUINDRAL_ICON_PNG_SIZE) << "an edited icon is restored";
}

TEST(MainDesktop, DataFolderPrefersXdgDataHome) {
  const char* old_home = getenv("HOME");
  // The value is copied because setenv may invalidate the pointer getenv returned; afterwards
  // old_home only tells whether HOME was set.
  const std::string saved_home = old_home ? old_home : "";
  setenv("HOME", "/home/someone", 1);
  setenv("XDG_DATA_HOME", "/xdg/data", 1);
  EXPECT_EQ(MainDesktopDataDir(), "/xdg/data");
  // An empty variable has to give the same folder as an unset one.
  setenv("XDG_DATA_HOME", "", 1);
  EXPECT_EQ(MainDesktopDataDir(), "/home/someone/.local/share");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(MainDesktopDataDir(), "/home/someone/.local/share");
  // The checks above are EXPECTs, which don't leave the test, so HOME is put back even when one
  // fails.
  if (old_home) setenv("HOME", saved_home.c_str(), 1);
  else unsetenv("HOME");
}

TEST(MainDesktop, EmbeddedIconDecodes) {
  char error[256];
  SDL_Surface* s = MainDecodeIcon(QUINDRAL_ICON_PNG, QUINDRAL_ICON_PNG_SIZE, error, sizeof error);
  ASSERT_NE(s, nullptr) << error;
  EXPECT_EQ(s->w, 64);
  EXPECT_EQ(s->h, 64);
  SDL_DestroySurface(s);
  // Four bytes that begin no known image format must give null and a message, not a surface.
  const unsigned char junk[] = {1, 2, 3, 4};
  EXPECT_EQ(MainDecodeIcon(junk, sizeof junk, error, sizeof error), nullptr);
  EXPECT_NE(error[0], '\0') << "a reason for the warning";
}

}  // namespace
