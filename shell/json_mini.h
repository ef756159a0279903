// Small JSON reader and string quoter shared by the network-facing subsystems.
// Keeps no shared state: any thread may parse or quote; a tree belongs to its caller.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One JSON node. Fields that do not belong to the node's kind stay empty/zero.
struct JsonValue {
  int kind = 0;  // 0 null, 1 boolean, 2 number, 3 string, 4 array, 5 object
  bool boolean = false;
  double number = 0.0;
  // Declared text, items, members so destruction runs members, items, text.
  std::string text;                                         // string value, UTF-8 bytes
  std::vector<JsonValue> items;                             // array elements, source order
  std::vector<std::pair<std::string, JsonValue>> members;   // object members, source order, duplicates kept

  // Defined after the struct: the containers above need JsonValue complete
  // before their constructors are formed (clang insists).
  JsonValue();
  JsonValue(const JsonValue&);
  JsonValue(JsonValue&&) noexcept;
  JsonValue& operator=(const JsonValue&);
  JsonValue& operator=(JsonValue&&) noexcept;
  ~JsonValue();

  // First member whose key equals key (same length, same bytes); null when this
  // is not an object, key is null or no member matches. Valid while the tree lives.
  const JsonValue* Find(const char* key) const;
};

inline JsonValue::JsonValue() = default;
inline JsonValue::JsonValue(const JsonValue&) = default;
inline JsonValue::JsonValue(JsonValue&&) noexcept = default;
inline JsonValue& JsonValue::operator=(const JsonValue&) = default;
inline JsonValue& JsonValue::operator=(JsonValue&&) noexcept = default;
inline JsonValue::~JsonValue() = default;

enum JsonKind : int {
  kJsonNull = 0,
  kJsonBoolean = 1,
  kJsonNumber = 2,
  kJsonString = 3,
  kJsonArray = 4,
  kJsonObject = 5,
};

// Parses the whole text into out (reset first). A leading UTF-8 byte-order mark
// is skipped, whitespace after the value is allowed, nesting past 64 is refused.
// On failure returns false with error set to the first error as "%s (byte %zu)";
// out may then hold a partly built tree. On success error is cleared.
bool JsonParse(std::string_view text, JsonValue& out, std::string& error);

// Returns text as a JSON string literal, quotes included.
std::string JsonQuote(std::string_view text);
