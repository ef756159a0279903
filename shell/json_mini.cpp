// Recursive-descent JSON reader and string quoter. Every document is parsed
// with its own JsonParser on the caller's stack; the only shared object is the
// read-only "C" locale handle used for number conversion.
#include "shell/json_mini.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace {

// Nesting limit: the outermost value is depth 1.
constexpr int kJsonMaxDepth = 64;

// Cursor and result state that all the reading functions share by reference. Each one starts at
// pos, the next unread byte, moves it past what it consumes, and returns false on failure, which
// unwinds the whole descent. JsonReadValue picks a reader from the first byte, and arrays and
// objects call it again for their children. The text is only viewed, so it must outlive the parse.
struct JsonParser {
  std::string_view text;
  size_t pos = 0;
  int depth = 0;
  std::string error;  // first error only, already formatted
};

// Records the first error; later failures of enclosing values keep it.
bool JsonFail(JsonParser& p, const char* message, size_t offset) {
  // An empty string means no failure so far, so the message from the innermost failure survives
  // while the callers unwind.
  if (p.error.empty()) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s (byte %zu)", message, offset);
    p.error = buf;
  }
  return false;
}

bool JsonAtEnd(const JsonParser& p) { return p.pos >= p.text.size(); }

// Callers must check JsonAtEnd first. The unsigned cast matters: as a signed char, a UTF-8 byte
// such as 0xC3 would be negative and pass the c < 0x20 control test.
unsigned char JsonPeek(const JsonParser& p) { return static_cast<unsigned char>(p.text[p.pos]); }

void JsonSkipSpace(JsonParser& p) {
  while (!JsonAtEnd(p)) {
    unsigned char c = JsonPeek(p);
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    p.pos++;
  }
}

// The decimal point must not follow the user's locale (a comma-decimal locale
// would otherwise stop "1.5" at the point), so numbers convert under "C".
locale_t JsonCLocale() {
  // Created once, on first use, and kept for the life of the process; initialisation of a static
  // local is thread-safe.
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

int JsonHexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the four hex digits of a "\u" escape; the caller has consumed "\u".
bool JsonReadHex4(JsonParser& p, unsigned* code) {
  // The subtraction cannot wrap because pos never passes the end of the text.
  if (p.text.size() - p.pos < 4) return JsonFail(p, "escape \\u incompleto", p.pos);
  unsigned v = 0;
  for (int i = 0; i < 4; i++) {
    int d = JsonHexValue(JsonPeek(p));
    p.pos++;
    // The position has already moved on, so the reported offset is the byte after the bad digit.
    if (d < 0) return JsonFail(p, "escape \\u invalido", p.pos);
    // Each digit shifts the earlier ones up by four bits: "00e9" ends as 14 * 16 + 9 = 233.
    v = v * 16 + static_cast<unsigned>(d);
  }
  *code = v;
  return true;
}

// Picks the shortest form that fits and spreads the bits over it, six per trailing byte. Example:
// 0xE9 gives C3 A9, and 0x20AC gives E2 82 AC.
void JsonAppendUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Reads a "\u" escape (the "u" already consumed), including a surrogate pair.
bool JsonReadUnicodeEscape(JsonParser& p, std::string& out) {
  unsigned code = 0;
  if (!JsonReadHex4(p, &code)) return false;
  if (code < 0xD800 || code > 0xDBFF) {
    // A lone low surrogate goes through as its three bytes, like any BMP code.
    JsonAppendUtf8(out, code);
    return true;
  }
  if (p.text.size() - p.pos < 2 || p.text[p.pos] != '\\' || p.text[p.pos + 1] != 'u') {
    return JsonFail(p, "par surrogate incompleto", p.pos);
  }
  p.pos += 2;
  unsigned low = 0;
  if (!JsonReadHex4(p, &low)) return false;
  if (low < 0xDC00 || low > 0xDFFF) return JsonFail(p, "par surrogate invalido", p.pos);
  // Each half carries ten bits. Example: D83D and DE00 give 0x10000 + 0x3D * 0x400 + 0x200 =
  // 0x1F600, which is written as four bytes.
  JsonAppendUtf8(out, 0x10000 + (code - 0xD800) * 0x400 + (low - 0xDC00));
  return true;
}

// Serves both string values and object keys, and leaves pos just after the closing quote.
bool JsonReadString(JsonParser& p, std::string& out) {
  if (JsonAtEnd(p) || JsonPeek(p) != '"') return JsonFail(p, "esperava string", p.pos);
  p.pos++;
  out.clear();
  for (;;) {
    if (JsonAtEnd(p)) return JsonFail(p, "string sem fim", p.text.size());
    unsigned char c = JsonPeek(p);
    p.pos++;
    if (c == '"') return true;
    // Raw tabs and line breaks are refused too; inside a string they must be written as escapes.
    if (c < 0x20) return JsonFail(p, "caractere de controle dentro de string", p.pos);
    if (c != '\\') {
      out += static_cast<char>(c);  // UTF-8 passes through unchecked
      continue;
    }
    // The text may end right after a backslash, so the end is checked again before the escape
    // letter is read.
    if (JsonAtEnd(p)) return JsonFail(p, "string sem fim", p.text.size());
    unsigned char e = JsonPeek(p);
    p.pos++;
    switch (e) {
      case '"': out += '"'; break;
      case '/': out += '/'; break;
      case '\\': out += '\\'; break;
      case 'b': out += '\x08'; break;
      case 'f': out += '\x0C'; break;
      case 'n': out += '\x0A'; break;
      case 'r': out += '\x0D'; break;
      case 't': out += '\x09'; break;
      case 'u':
        if (!JsonReadUnicodeEscape(p, out)) return false;
        break;
      default: return JsonFail(p, "escape invalido", p.pos);
    }
  }
}

// Deliberately loose: it only marks how far a number could reach, and the conversion in
// JsonReadNumber decides whether that run is valid.
bool JsonIsNumberByte(unsigned char c) {
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

bool JsonReadNumber(JsonParser& p, JsonValue& out) {
  size_t start = p.pos;
  if (!JsonAtEnd(p) && JsonPeek(p) == '-') p.pos++;
  // Any value starting with an unknown byte also ends up here, so a stray "x", "+1" and ".5" all
  // give this error.
  if (JsonAtEnd(p) || JsonPeek(p) < '0' || JsonPeek(p) > '9') return JsonFail(p, "numero invalido", p.pos);
  while (!JsonAtEnd(p) && JsonIsNumberByte(JsonPeek(p))) p.pos++;
  // strtod needs a terminated copy; the bytes are only digits, signs, points
  // and exponent letters, so it can never read hex, "inf" or "nan" here.
  std::string digits(p.text.substr(start, p.pos - start));
  char* end = nullptr;
  locale_t loc = JsonCLocale();
  // If the "C" locale could not be created, plain strtod is used, which follows the current
  // locale.
  double v = loc ? strtod_l(digits.c_str(), &end, loc) : std::strtod(digits.c_str(), &end);
  // The whole run must be consumed. For "1-2" the conversion stops after the 1, so the number is
  // rejected.
  if (end != digits.c_str() + digits.size()) return JsonFail(p, "numero invalido", p.pos);
  out.kind = kJsonNumber;
  out.number = v;
  return true;
}

// Matches a literal word exactly; the byte after it is left for the caller.
bool JsonReadWord(JsonParser& p, const char* word) {
  size_t n = std::strlen(word);
  // Near the end substr returns fewer bytes, so a cut-off "tru" compares unequal instead of
  // reading past the text.
  if (p.text.substr(p.pos, n) != std::string_view(word, n)) return JsonFail(p, "valor invalido", p.pos);
  p.pos += n;
  return true;
}

bool JsonReadValue(JsonParser& p, JsonValue& out);

bool JsonReadArray(JsonParser& p, JsonValue& out) {
  out.kind = kJsonArray;
  p.pos++;  // '['
  JsonSkipSpace(p);
  // The empty array is handled before the loop because the loop demands a value each time. That is
  // also why "[1,]" fails.
  if (!JsonAtEnd(p) && JsonPeek(p) == ']') {
    p.pos++;
    return true;
  }
  for (;;) {
    out.items.emplace_back();
    // The element is parsed in place. Nested calls add only to their own child, so the reference
    // to the last item stays valid.
    if (!JsonReadValue(p, out.items.back())) return false;
    JsonSkipSpace(p);
    if (JsonAtEnd(p) || (JsonPeek(p) != ',' && JsonPeek(p) != ']')) {
      return JsonFail(p, "esperava ',' ou ']'", p.pos);
    }
    if (JsonPeek(p) == ']') {
      p.pos++;
      return true;
    }
    p.pos++;  // ','
  }
}

bool JsonReadObject(JsonParser& p, JsonValue& out) {
  out.kind = kJsonObject;
  p.pos++;  // '{'
  JsonSkipSpace(p);
  if (!JsonAtEnd(p) && JsonPeek(p) == '}') {
    p.pos++;
    return true;
  }
  for (;;) {
    JsonSkipSpace(p);
    std::string key;
    if (!JsonReadString(p, key)) return false;
    JsonSkipSpace(p);
    if (JsonAtEnd(p) || JsonPeek(p) != ':') return JsonFail(p, "esperava ':'", p.pos);
    p.pos++;
    // Duplicate keys are all kept, in the order of the text.
    out.members.emplace_back(std::move(key), JsonValue());
    if (!JsonReadValue(p, out.members.back().second)) return false;
    JsonSkipSpace(p);
    if (JsonAtEnd(p) || (JsonPeek(p) != ',' && JsonPeek(p) != '}')) {
      return JsonFail(p, "esperava ',' ou '}'", p.pos);
    }
    if (JsonPeek(p) == '}') {
      p.pos++;
      return true;
    }
    p.pos++;  // ','
  }
}

bool JsonReadValue(JsonParser& p, JsonValue& out) {
  p.depth++;
  // A value inside an array counts one level deeper than the array: 64 nested arrays pass if the
  // innermost is empty, but a number in it would be depth 65 and fail.
  if (p.depth > kJsonMaxDepth) return JsonFail(p, "aninhamento profundo demais", p.pos);
  JsonSkipSpace(p);
  if (JsonAtEnd(p)) return JsonFail(p, "fim inesperado", p.text.size());
  bool ok = false;
  switch (JsonPeek(p)) {
    case '"':
      out.kind = kJsonString;
      ok = JsonReadString(p, out.text);
      break;
    case '[': ok = JsonReadArray(p, out); break;
    case '{': ok = JsonReadObject(p, out); break;
    case 't':
      ok = JsonReadWord(p, "true");
      if (ok) {
        out.kind = kJsonBoolean;
        out.boolean = true;
      }
      break;
    case 'f':
      ok = JsonReadWord(p, "false");
      // The boolean is not written, so this relies on receiving a fresh JsonValue, as every caller
      // passes; the null case relies on it too.
      if (ok) out.kind = kJsonBoolean;
      break;
    case 'n':
      ok = JsonReadWord(p, "null");
      break;
    default: ok = JsonReadNumber(p, out); break;
  }
  // Siblings must not add up, so a finished value gives its level back. A failure ends the whole
  // parse, so depth no longer matters then.
  if (ok) p.depth--;
  return ok;
}

}  // namespace

const JsonValue* JsonValue::Find(const char* key) const {
  if (kind != kJsonObject || key == nullptr) return nullptr;
  std::string_view k(key);
  // A linear search where the first match wins: for {"a":1,"a":2}, looking up "a" finds 1.
  for (const auto& m : members) {
    if (m.first == k) return &m.second;
  }
  return nullptr;
}

bool JsonParse(std::string_view text, JsonValue& out, std::string& error) {
  JsonParser p;
  p.text = text;
  // Skips a UTF-8 byte order mark. Error offsets still count from the start of the text, with
  // these three bytes included.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    p.pos = 3;
  }
  // Clears values left from an earlier use. After a failure, out may hold the part read so far, so
  // check the result before using it.
  out = JsonValue();
  bool ok = JsonReadValue(p, out);
  if (ok) {
    JsonSkipSpace(p);
    if (!JsonAtEnd(p)) ok = JsonFail(p, "conteudo depois do fim", p.pos);
  }
  if (ok) {
    error.clear();
  } else {
    error = p.error;
  }
  return ok;
}

// Bytes from 0x80 up pass through unchanged and unchecked, so JsonReadString turns the output back
// into the same bytes.
std::string JsonQuote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
        break;
    }
  }
  out += '"';
  return out;
}
