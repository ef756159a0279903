// Reading of the menu's own text files (settings and lists): the split into
// lines, a setting line's key and value, numbers and id lists. No state and
// no other module, so any thread may call these and the fuzz target builds
// this file alone.
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "menu/menu_private.h"

bool MenuIsSingleLine(const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; }

void MenuSplitTextLines(const std::string& data, std::vector<std::string>* lines) {
  lines->clear();
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\n', start);
    if (end == std::string::npos) end = data.size();
    std::string line = data.substr(start, end - start);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    lines->push_back(std::move(line));
    start = end + 1;
  }
}

bool MenuSplitSettingLine(const std::string& line, std::string* key, std::string* value) {
  if (line.empty() || line[0] == '#') return false;
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  *key = line.substr(0, eq);
  *value = line.substr(eq + 1);
  return true;
}

int MenuParseSettingNumber(const std::string& text) {
  // strtoll stops at the first byte that is not part of the number, so a
  // NUL inside the text ends it too.
  const long long value = strtoll(text.c_str(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

std::vector<int> MenuParseIdList(const std::string& text) {
  std::vector<int> ids;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string piece = text.substr(start, end - start);
    if (!piece.empty()) {
      const int id = MenuParseSettingNumber(piece);
      if (id > 0) ids.push_back(id);
    }
    start = end + 1;
  }
  return ids;
}

bool MenuIsListEntryLine(const std::string& line) {
  // Entries keep their trailing spaces (a file name may end in one); a line
  // of nothing but spaces is not an entry.
  if (line.empty() || line[0] == '#') return false;
  return line.find_first_not_of(' ') != std::string::npos;
}
