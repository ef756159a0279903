// libFuzzer target for the reading of the menu's text files (the settings
// file and the favorites and recent lists): any bytes must split into lines
// and settings without a crash, and the pieces must hold together (a line
// never keeps a line feed or a trailing carriage return, a key never holds
// "=", key "=" value gives the line back, ids are above 0, numbers stay in
// the 32-bit range and read back).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "menu/menu_private.h"

namespace {

void FuzzCheck(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "menu text fuzz invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  MenuSplitTextLines(text, &lines);

  size_t breaks = 0;
  for (char c : text) breaks += c == '\n';
  FuzzCheck(lines.size() <= breaks + 1, "more lines than line feeds allow");

  std::string key, value;
  for (const std::string& line : lines) {
    FuzzCheck(line.find('\n') == std::string::npos, "line keeps a line feed");
    FuzzCheck(line.empty() || line.back() != '\r', "line keeps a trailing carriage return");
    if (MenuSplitSettingLine(line, &key, &value)) {
      FuzzCheck(line[0] != '#', "comment read as a setting");
      FuzzCheck(key.find('=') == std::string::npos, "key holds '='");
      FuzzCheck(key + "=" + value == line, "key and value do not give the line back");
      const int number = MenuParseSettingNumber(value);
      FuzzCheck(MenuParseSettingNumber(std::to_string(number)) == number, "number does not read back");
      for (int id : MenuParseIdList(value)) FuzzCheck(id > 0, "id not above 0");
    }
    if (MenuIsListEntryLine(line)) {
      FuzzCheck(line[0] != '#', "comment read as an entry");
      FuzzCheck(line.find_first_not_of(' ') != std::string::npos, "blank line read as an entry");
    }
  }
  return 0;
}
