// JSON reader and quoter: error texts and offsets, numbers, strings, nesting,
// member lookup and quoting round trips.
#include <gtest/gtest.h>
#include <locale.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "shell/json_mini.h"
#include "support/test_support.h"

namespace {

// Drives the JSON reader, the member lookup and the quoter through tables of inputs and a few
// hand-built documents, and compares results exactly, down to the wording and byte offset of
// errors. A table row usually gets its own value tree and error string, so no state passes from
// one row to the next. Where a test reuses one tree for several parses, each parse has to replace
// what the last one left. The quoter is checked alone first and then through the reader, which
// must give back the bytes that were quoted.
struct ErrorCase {
  const char* name;
  std::string input;
  std::string error;
};

TEST(Json, MalformedInputGivesFirstErrorWithByteOffset) {
  const ErrorCase cases[] = {
      {"empty", "", "fim inesperado (byte 0)"},
      {"only spaces", "   ", "fim inesperado (byte 3)"},
      {"bom in middle", "{}\xEF\xBB\xBF", "conteudo depois do fim (byte 2)"},
      {"bom after space", " \xEF\xBB\xBF{}", "numero invalido (byte 1)"},
      {"array trailing comma", "[1,2,]", "numero invalido (byte 5)"},
      {"object trailing comma", "{\"a\":1,}", "esperava string (byte 7)"},
      {"leading plus", "+1", "numero invalido (byte 0)"},
      {"leading point", ".5", "numero invalido (byte 0)"},
      {"lone minus", "-", "numero invalido (byte 1)"},
      {"minus then letter", "-x", "numero invalido (byte 1)"},
      {"nan", "NaN", "numero invalido (byte 0)"},
      {"two points", "1.2.3", "numero invalido (byte 5)"},
      {"bare exponent", "1e", "numero invalido (byte 2)"},
      {"minus inside", "1-2", "numero invalido (byte 3)"},
      {"null then letter", "nullx", "conteudo depois do fim (byte 4)"},
      {"short true", "tru", "valor invalido (byte 0)"},
      {"bad false", "[fals]", "valor invalido (byte 1)"},
      {"bad null", "nul", "valor invalido (byte 0)"},
      {"missing comma in array", "[true false]", "esperava ',' ou ']' (byte 6)"},
      {"unclosed array", "[1", "esperava ',' ou ']' (byte 2)"},
      {"missing colon", "{\"a\" 1}", "esperava ':' (byte 5)"},
      {"missing comma in object", "{\"a\":1 \"b\":2}", "esperava ',' ou '}' (byte 7)"},
      {"unclosed object", "{\"a\":1", "esperava ',' ou '}' (byte 6)"},
      {"number key", "{1:2}", "esperava string (byte 1)"},
      {"open brace only", "{", "esperava string (byte 1)"},
      {"unterminated string", "\"abc", "string sem fim (byte 4)"},
      {"backslash at end", "\"a\\", "string sem fim (byte 3)"},
      {"raw tab in string", "\"a\tb\"", "caractere de controle dentro de string (byte 3)"},
      {"raw newline in key", "{\"a\nb\":1}", "caractere de controle dentro de string (byte 4)"},
      {"unknown escape", "\"\\x\"", "escape invalido (byte 3)"},
      {"short u escape", "\"\\u12\"", "escape \\u incompleto (byte 3)"},
      {"bad hex digit", "\"\\u12G4\"", "escape \\u invalido (byte 6)"},
      {"high surrogate alone", "\"\\uD83D\"", "par surrogate incompleto (byte 7)"},
      {"high surrogate then text", "\"\\uD83Dxx\"", "par surrogate incompleto (byte 7)"},
      {"low half not a surrogate", "\"\\uD83D\\u0041\"", "par surrogate invalido (byte 13)"},
      {"low half too short", "\"\\uD83D\\u00\"", "escape \\u incompleto (byte 9)"},
      {"low half bad digit", "\"\\uD83D\\uDZ00\"", "escape \\u invalido (byte 11)"},
      {"trailing value", "[1] x", "conteudo depois do fim (byte 4)"},
      {"inner error kept", "[[1 x]]", "esperava ',' ou ']' (byte 4)"},
  };
  for (const ErrorCase& c : cases) {
    JsonValue v;
    std::string error;
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch; the row name tells
    // which one failed.
    EXPECT_FALSE(JsonParse(c.input, v, error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

struct NumberCase {
  const char* input;
  double value;
};

TEST(Json, NumbersFollowStandardConversion) {
  // The reader takes more than strict JSON here: "01" and "1." are accepted. 9007199254740993 is
  // 2^53 + 1, halfway between two doubles, and rounds to the even one, ending in 992. 1e-400 is
  // too small for a double and becomes zero without an error.
  const NumberCase cases[] = {
      {"0", 0.0},        {"01", 1.0},        {"1.", 1.0},         {"-12.25", -12.25},
      {"1.5e3", 1500.0}, {"2E-2", 0.02},     {"1e+2", 100.0},     {"9007199254740993", 9007199254740992.0},
      {" 7 ", 7.0},      {"1e-400", 0.0},
  };
  for (const NumberCase& c : cases) {
    JsonValue v;
    std::string error;
    ASSERT_TRUE(JsonParse(c.input, v, error)) << c.input << ": " << error;
    EXPECT_EQ(v.kind, kJsonNumber) << c.input;
    EXPECT_EQ(v.number, c.value) << c.input;
  }
  JsonValue v;
  std::string error;
  ASSERT_TRUE(JsonParse("1e999", v, error)) << error;
  // Overflow is not a parse error either: the value becomes positive infinity.
  EXPECT_TRUE(std::isinf(v.number) && v.number > 0);
  ASSERT_TRUE(JsonParse("-0", v, error)) << error;
  // -0.0 compares equal to 0.0, so only the sign bit can show that the minus survived.
  EXPECT_TRUE(std::signbit(v.number));
}

// Compiles a comma-decimal locale into the test folder when the system has none.
locale_t OpenCommaDecimalLocale() {
  // Both spellings of the codeset are tried, and the first locale that opens wins. The caller owns
  // the result and must release it with freelocale.
  for (const char* name : {"pt_BR.UTF-8", "de_DE.UTF-8", "pt_BR.utf8", "de_DE.utf8"}) {
    locale_t loc = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
    if (loc) return loc;
  }
  // Compiling the locale costs seconds of CPU: it is made once per build
  // tree, in a folder of its own renamed into place, so test programs
  // running side by side never see half of one.
  const std::string dir = TestBinaryDir() + "/test-locale";
  // A readable LC_NUMERIC stands for a finished folder, since the folder gets its final name only
  // after localedef has succeeded.
  if (access((dir + "/pt_BR.UTF-8/LC_NUMERIC").c_str(), R_OK) != 0) {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string. The
    // temporary folder sits beside the final one, which keeps the rename within one directory.
    std::string tmp = dir + ".XXXXXX";
    if (!mkdtemp(tmp.data())) return nullptr;
    std::string out;
    const bool made = TestRunCommand("localedef -i pt_BR -f UTF-8 '" + tmp + "/pt_BR.UTF-8'", &out) == 0 &&
                      rename(tmp.c_str(), dir.c_str()) == 0;
    // With an error_code, remove_all reports failure there instead of throwing out of the helper.
    std::error_code ec;
    if (!made) std::filesystem::remove_all(tmp, ec);  // another program's copy got there first
    // Checking again covers both outcomes: this run's rename, or a folder that another program put
    // in place. If localedef failed and nobody else made the folder, the result is null and the
    // caller skips its test.
    if (access((dir + "/pt_BR.UTF-8/LC_NUMERIC").c_str(), R_OK) != 0) return nullptr;
  }
  // newlocale searches LOCPATH for the compiled locale, so the variable must be set before the
  // call; it is removed right after so that later lookups and child processes don't inherit it.
  setenv("LOCPATH", dir.c_str(), 1);
  locale_t loc = newlocale(LC_ALL_MASK, "pt_BR.UTF-8", static_cast<locale_t>(nullptr));
  unsetenv("LOCPATH");
  return loc;
}

TEST(Json, NumbersIgnoreCommaDecimalLocale) {
  locale_t comma = OpenCommaDecimalLocale();
  if (!comma) GTEST_SKIP() << "no comma-decimal locale available";
  // uselocale changes the calling thread only and returns the previous locale, which is needed for
  // the restore below.
  locale_t old = uselocale(comma);
  // Without this check the test could pass while the point was still the decimal separator,
  // proving nothing.
  ASSERT_STREQ(localeconv()->decimal_point, ",");
  JsonValue v;
  std::string error;
  // The outcome is kept in a variable so that the old locale is back before any assertion on it
  // can leave the test. The comma locale may be freed only once the thread no longer uses it.
  bool ok = JsonParse("[1.5, -0.25e1]", v, error);
  uselocale(old);
  freelocale(comma);
  ASSERT_TRUE(ok) << error;
  ASSERT_EQ(v.items.size(), 2u);
  EXPECT_EQ(v.items[0].number, 1.5);
  // -0.25e1 is -2.5. A conversion that obeyed the locale would stop at the point and lose the
  // fraction.
  EXPECT_EQ(v.items[1].number, -2.5);
}

struct StringCase {
  const char* name;
  std::string input;
  std::string text;
};

TEST(Json, StringEscapesDecodeToUtf8Bytes) {
  // A pair is joined into one code point: D83D gives 0x3D, DE00 gives 0x200, and 0x10000 + 0x3D *
  // 0x400 + 0x200 is 0x1F600, four bytes in UTF-8. A low surrogate on its own is encoded as three
  // bytes, whereas a high one on its own is an error. The text with a NUL needs an explicit
  // length, or the expected string would end at "a".
  const StringCase cases[] = {
      {"simple escapes", "\"\\\"\\/\\\\\\b\\f\\n\\r\\t\"", "\"/\\\b\f\n\r\t"},
      {"surrogate pair", "\"\\uD83D\\uDE00\"", "\xF0\x9F\x98\x80"},
      {"lower-case pair", "\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
      {"lone low surrogate", "\"\\uDC00\"", "\xED\xB0\x80"},
      {"one byte", "\"\\u0041\"", "A"},
      {"two bytes", "\"\\u00e9\"", "\xC3\xA9"},
      {"three bytes", "\"\\u20AC\"", "\xE2\x82\xAC"},
      {"nul escape", "\"a\\u0000b\"", std::string("a\0b", 3)},
      {"raw utf8 unchecked", "\"\xC3\xA9\xFF\"", "\xC3\xA9\xFF"},
      {"byte 0x7f raw", "\"\x7F\"", "\x7F"},
  };
  for (const StringCase& c : cases) {
    JsonValue v;
    std::string error;
    ASSERT_TRUE(JsonParse(c.input, v, error)) << c.name << ": " << error;
    EXPECT_EQ(v.kind, kJsonString) << c.name;
    EXPECT_EQ(v.text, c.text) << c.name;
  }
}

TEST(Json, ByteOrderMarkSkippedOnlyAtStart) {
  JsonValue v;
  std::string error;
  ASSERT_TRUE(JsonParse("\xEF\xBB\xBF{}", v, error)) << error;
  EXPECT_EQ(v.kind, kJsonObject);
  EXPECT_TRUE(v.members.empty());
  // A partial mark is not a mark.
  EXPECT_FALSE(JsonParse("\xEF\xBB", v, error));
  // The two bytes are read as the start of a value, and anything that opens no other kind of value
  // is tried as a number.
  EXPECT_EQ(error, "numero invalido (byte 0)");
}

TEST(Json, SixtyFourLevelsNestButSixtyFiveFail) {
  JsonValue v;
  std::string error;
  std::string ok = std::string(64, '[') + std::string(64, ']');
  ASSERT_TRUE(JsonParse(ok, v, error)) << error;
  const JsonValue* node = &v;
  // The root array is level 1, and the walk ends at the innermost array, which has no items.
  int depth = 1;
  while (!node->items.empty()) {
    node = &node->items[0];
    depth++;
  }
  EXPECT_EQ(depth, 64);

  std::string deep = std::string(65, '[') + std::string(65, ']');
  EXPECT_FALSE(JsonParse(deep, v, error));
  // The error points at the bracket that goes too deep: the 65th one, at zero-based byte 64.
  EXPECT_EQ(error, "aninhamento profundo demais (byte 64)");

  std::string objects;
  for (int i = 0; i < 65; i++) objects += "{\"k\":";
  objects += "1" + std::string(65, '}');
  EXPECT_FALSE(JsonParse(objects, v, error));
  // Each opening {"k": takes 5 bytes, so the 65th brace is at 64 * 5 = 320. Objects share the
  // limit of 64 with arrays.
  EXPECT_EQ(error, "aninhamento profundo demais (byte 320)");
  // Depth is counted per value, not per open bracket seen so far.
  std::string wide = "[" + std::string(63, '[') + std::string(63, ']') + "," + std::string(63, '[') +
                     std::string(63, ']') + "]";
  // Each branch reaches level 64, the outer array plus 63. If leaving an array did not give its
  // level back, the second branch would fail.
  EXPECT_TRUE(JsonParse(wide, v, error)) << error;
}

TEST(Json, ParsesEveryKindAndLeavesOtherFieldsEmpty) {
  JsonValue v;
  // The old text shows that a successful parse clears the error string.
  std::string error = "stale";
  const char* doc = " {\"n\": null, \"t\": true, \"f\": false, \"s\": \"x\", \"a\": [1, \"2\", []], \"o\": {}}\r\n\t";
  ASSERT_TRUE(JsonParse(doc, v, error)) << error;
  EXPECT_EQ(error, "");
  ASSERT_EQ(v.kind, kJsonObject);
  ASSERT_EQ(v.members.size(), 6u);
  const char* keys[] = {"n", "t", "f", "s", "a", "o"};
  const int kinds[] = {kJsonNull, kJsonBoolean, kJsonBoolean, kJsonString, kJsonArray, kJsonObject};
  // Indexing works because members keep the order of the document.
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(v.members[i].first, keys[i]);
    EXPECT_EQ(v.members[i].second.kind, kinds[i]) << keys[i];
  }
  EXPECT_TRUE(v.Find("t")->boolean);
  EXPECT_FALSE(v.Find("f")->boolean);
  EXPECT_EQ(v.Find("s")->text, "x");
  const JsonValue* a = v.Find("a");
  ASSERT_EQ(a->items.size(), 3u);
  EXPECT_EQ(a->items[0].number, 1.0);
  EXPECT_EQ(a->items[1].text, "2");
  EXPECT_EQ(a->items[2].kind, kJsonArray);
  EXPECT_TRUE(a->text.empty());
  EXPECT_TRUE(a->members.empty());
  EXPECT_EQ(a->number, 0.0);
  const JsonValue* s = v.Find("s");
  EXPECT_TRUE(s->items.empty());
  EXPECT_TRUE(s->members.empty());
  EXPECT_FALSE(s->boolean);
}

TEST(Json, ParseResetsPreviousTree) {
  JsonValue v;
  std::string error;
  ASSERT_TRUE(JsonParse("{\"a\":[1,2,3]}", v, error));
  // The same tree is reused on purpose: the members of the first document must be gone once a
  // plain string is parsed into it.
  ASSERT_TRUE(JsonParse("\"s\"", v, error));
  EXPECT_EQ(v.kind, kJsonString);
  EXPECT_TRUE(v.members.empty());
  EXPECT_TRUE(v.items.empty());
}

TEST(Json, FindGivesFirstOfDuplicateKeysAndExactMatchesOnly) {
  JsonValue v;
  std::string error;
  ASSERT_TRUE(JsonParse("{\"a\":1,\"ab\":3,\"a\\u0000b\":4,\"a\":2}", v, error)) << error;
  ASSERT_EQ(v.members.size(), 4u);
  EXPECT_EQ(v.members[0].second.number, 1.0);
  EXPECT_EQ(v.members[3].first, "a");
  EXPECT_EQ(v.members[3].second.number, 2.0);
  ASSERT_NE(v.Find("a"), nullptr);
  // Comparing addresses shows that Find returns a pointer into the tree rather than to a copy, so
  // it is usable only while the tree is left unchanged. Duplicates all stay in members, but Find
  // reaches just the first.
  EXPECT_EQ(v.Find("a"), &v.members[0].second);
  EXPECT_EQ(v.Find("ab")->number, 3.0);
  EXPECT_EQ(v.Find("b"), nullptr);
  EXPECT_EQ(v.Find(""), nullptr);
  // A null key is allowed and finds nothing.
  EXPECT_EQ(v.Find(nullptr), nullptr);

  JsonValue arr;
  ASSERT_TRUE(JsonParse("[{\"a\":1}]", arr, error));
  // Find on an array does not look inside its elements.
  EXPECT_EQ(arr.Find("a"), nullptr);
}

struct QuoteCase {
  const char* name;
  std::string input;
  std::string quoted;
};

TEST(Json, QuoteEscapesOnlyWhatJsonNeeds) {
  const QuoteCase cases[] = {
      {"empty", "", "\"\""},
      {"mixed", "\"\\\n\x01", "\"\\\"\\\\\\n\\u0001\""},
      {"tab and cr", "a\tb\rc", "\"a\\tb\\rc\""},
      {"backspace as u escape", "\x08\x0C\x1F", "\"\\u0008\\u000c\\u001f\""},
      {"nul byte", std::string("\0", 1), "\"\\u0000\""},
      {"slash, del and utf8 unchanged", "/\x7F\xC3\xA9", "\"/\x7F\xC3\xA9\""},
  };
  for (const QuoteCase& c : cases) EXPECT_EQ(JsonQuote(c.input), c.quoted) << c.name;
}

TEST(Json, QuotedTextParsesBackToSameBytes) {
  std::string all;
  // The string holds every byte value once, so it is not valid UTF-8. It still survives because
  // the quoter escapes the control bytes that the reader rejects raw, and neither side checks the
  // high bytes.
  for (int i = 0; i < 256; i++) all += static_cast<char>(i);
  JsonValue v;
  std::string error;
  ASSERT_TRUE(JsonParse(JsonQuote(all), v, error)) << error;
  EXPECT_EQ(v.text, all);
}

}  // namespace
