// libFuzzer target for the JSON reader: any input must parse or fail cleanly,
// and the reader's results must hold together (errors carry an offset inside
// the text, quoted strings read back to the same bytes).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "shell/json_mini.h"

namespace {

void FuzzCheck(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "json fuzz invariant broken: %s\n", what);
    std::abort();
  }
}

// Walks a parsed tree: fields of other kinds stay empty, strings quote and
// parse back to the same bytes, Find gives the first member of each key.
void FuzzWalk(const JsonValue& v, int depth) {
  FuzzCheck(depth <= 64, "tree deeper than 64");
  FuzzCheck(v.kind >= 0 && v.kind <= 5, "kind out of range");
  if (v.kind != kJsonString) FuzzCheck(v.text.empty(), "text on a non-string");
  if (v.kind != kJsonArray) FuzzCheck(v.items.empty(), "items on a non-array");
  if (v.kind != kJsonObject) FuzzCheck(v.members.empty(), "members on a non-object");
  if (v.kind != kJsonBoolean) FuzzCheck(!v.boolean, "boolean on a non-boolean");
  if (v.kind == kJsonString) {
    JsonValue back;
    std::string error;
    FuzzCheck(JsonParse(JsonQuote(v.text), back, error), "quoted string does not parse");
    FuzzCheck(back.kind == kJsonString && back.text == v.text, "quoted string changed");
  }
  for (const JsonValue& item : v.items) FuzzWalk(item, depth + 1);
  for (const auto& member : v.members) {
    // Keys holding a NUL byte cannot be asked for through a C string.
    if (std::memchr(member.first.data(), 0, member.first.size()) == nullptr) {
      const JsonValue* found = v.Find(member.first.c_str());
      FuzzCheck(found != nullptr, "Find misses a present key");
      for (const auto& earlier : v.members) {
        if (earlier.first == member.first) {
          FuzzCheck(found == &earlier.second, "Find does not give the first duplicate");
          break;
        }
      }
    }
    FuzzWalk(member.second, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  JsonValue v;
  std::string error = "stale";
  bool ok = JsonParse(text, v, error);
  if (ok) {
    FuzzCheck(error.empty(), "success left an error text");
    FuzzWalk(v, 1);
  } else {
    // "message (byte N)" with N within the text.
    size_t at = error.rfind(" (byte ");
    FuzzCheck(at != std::string::npos && at > 0 && error.back() == ')', "error text malformed");
    unsigned long long offset = std::strtoull(error.c_str() + at + 7, nullptr, 10);
    FuzzCheck(offset <= size, "error offset past the end of the text");
  }
  // Quoting any bytes gives a literal that reads back unchanged.
  JsonValue quoted;
  std::string error2;
  FuzzCheck(JsonParse(JsonQuote(text), quoted, error2), "quoted input does not parse");
  FuzzCheck(quoted.text == text, "quoted input changed");
  return 0;
}
