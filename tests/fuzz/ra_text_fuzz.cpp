// Fuzz target: the achievements configuration lines (cut as fgets cuts them),
// the split of curl's output into an answer and the summary of a request
// for the log, over any bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <string>

#include "achievements/ra_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  RaConfigValues values;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    end = end == std::string::npos ? text.size() : end + 1;
    if (end - pos > 511) end = pos + 511;
    const std::string piece = text.substr(pos, end - pos);
    RaParseConfigLine(piece.c_str(), &values);
    pos = end;
  }
  std::string body;
  int status = 0;
  RaSplitCurlOutputText(text, &body, &status);
  // A request named in the log stays on one line.
  for (char c : RaRequestSummary(text))
    if (c == '\n' || c == '\r') abort();
  return 0;
}
