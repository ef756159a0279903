// Small text helpers of content preparation: letter case, extensions and
// lines. No state; any thread.
#include <filesystem>
#include <string>
#include <vector>

#include "content/content_private.h"

std::string ContentLowerAscii(std::string text) {
  for (char& c : text) {
    // Bytes outside A to Z, UTF-8 sequences included, pass unchanged whatever the locale.
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  }
  return text;
}

// The dot stays in the result: "Disc.CUE" gives ".cue"; a conversion that throws gives "", like no
// extension.
std::string ContentLowerExtension(const std::string& path) {
  try {
    return ContentLowerAscii(std::filesystem::path(path).extension().string());
  } catch (...) {
    return "";
  }
}

std::vector<std::string> ContentSplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    // Steps past the newline, so "a\n\nb\n" gives "a", "", "b" and no empty line after the final
    // newline.
    start = end + 1;
  }
  return lines;
}
