// The internet chat service's address rules, request bodies and the lenient
// reading of its answers.
#include <gtest/gtest.h>

#include <string>

#include "shell/json_mini.h"
#include "social/desktop_chat_internet_private.h"

namespace {

// A failed parse is reported but does not stop the test, since ASSERT cannot be used in a function
// that returns a value.
JsonValue Parse(const std::string& text) {
  JsonValue v;
  std::string error;
  EXPECT_TRUE(JsonParse(text, v, error)) << text << ": " << error;
  return v;
}

TEST(ChatInternetWire, ServerFileLineRules) {
  // Trailing blanks and carriage returns are trimmed, but a leading blank makes the line ignored.
  // HTTPS is taken with any host, even none. Plain HTTP needs the exact loopback address, then
  // optionally a colon with digits, then the end or a slash. An at sign is refused because a URL's
  // real host stands after it.
  struct Case {
    const char* line;
    const char* expected;  // "" = ignored
  } cases[] = {
      {"https://chat.example.net\r  ", "https://chat.example.net"},
      {"https://chat.example.net:8443/base", "https://chat.example.net:8443/base"},
      {"https://", "https://"},
      {" https://chat.example.net", ""},
      {"http://chat.example.net", ""},
      {"http://127.0.0.1", "http://127.0.0.1"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://127.0.0.1:8080/v", "http://127.0.0.1:8080/v"},
      // Plain HTTP must really go to this machine, not to a look-alike host.
      {"http://127.0.0.1.example.net", ""},
      {"http://127.0.0.1@example.net", ""},
      {"http://127.0.0.1:80@example.net", ""},
      {"http://127.0.0.1:http", ""},
      {"http://127.0.0.10", ""},
      {"http://127.0.0.1?x=1", ""},
      {"ftp://127.0.0.1", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(InternetAddressFromFileLine(c.line), c.expected) << c.line;
}

TEST(ChatInternetWire, HostPartOfTheAddress) {
  // The scheme is optional but has to be skipped first, or its own colon would end the host. After
  // that the first colon or slash ends it.
  struct Case {
    const char* address;
    const char* host;
  } cases[] = {
      {"https://chat.example.net:8443/v1", "chat.example.net"},
      {"http://127.0.0.1:9000", "127.0.0.1"},
      {"chat.example.net/x", "chat.example.net"},
      {"chat.example.net:77", "chat.example.net"},
      {"https://", ""},
      {"plainhost", "plainhost"},
  };
  for (const Case& c : cases) EXPECT_EQ(InternetHostOf(c.address), c.host) << c.address;
}

TEST(ChatInternetWire, MembersAreReadLeniently) {
  // Reading never fails: a missing member or one of the wrong type gives an empty string or 0. The
  // member called "nan" holds a JSON null. 1e300 must be clamped before the conversion, because
  // casting a double outside the integer's range is undefined in C++.
  const JsonValue v = Parse(R"({"s":"x","n":"7","big":1e300,"neg":-2.9,"arr":[1],"pos":41.99,"nan":null})");
  EXPECT_EQ(InternetJsonString(v, "s"), "x");
  EXPECT_EQ(InternetJsonString(v, "n"), "7");
  EXPECT_EQ(InternetJsonString(v, "arr"), "");
  EXPECT_EQ(InternetJsonString(v, "missing"), "");
  EXPECT_EQ(InternetJsonInt(v, "n"), 0) << "a number written as a string reads 0";
  EXPECT_EQ(InternetJsonInt(v, "pos"), 41);
  EXPECT_EQ(InternetJsonInt(v, "neg"), -2) << "truncated toward zero";
  EXPECT_EQ(InternetJsonInt(v, "big"), INT64_MAX) << "clamped instead of overflowing";
  EXPECT_EQ(InternetJsonInt(v, "nan"), 0);
}

TEST(ChatInternetWire, PollAnswerKeepsOnlyObjects) {
  // Entries that are not objects are dropped, so three messages become two. An object lacking a
  // member stays, with that field empty or 0; the status "2" is a string and therefore reads 0.
  const JsonValue v = Parse(R"({"tag":"NetA#AB12","seq":9,
      "messages":[{"sender":"NetB#1","text":"oi","at":1700000000},"junk",{"text":"no sender"}],
      "online":[{"tag":"NetB#1","game":"pad.nes","status":2},7,{"tag":"X","status":"2"}]})");
  const InternetPollAnswer a = InternetReadPollAnswer(v);
  EXPECT_EQ(a.tag, "NetA#AB12");
  EXPECT_EQ(a.seq, 9);
  // Fatal, because the lines below index into the list.
  ASSERT_EQ(a.messages.size(), 2u);
  EXPECT_EQ(a.messages[0].sender, "NetB#1");
  EXPECT_EQ(a.messages[0].text, "oi");
  EXPECT_EQ(a.messages[0].at, 1700000000);
  EXPECT_EQ(a.messages[1].sender, "");
  ASSERT_EQ(a.online.size(), 2u);
  EXPECT_EQ(a.online[0].game, "pad.nes");
  EXPECT_EQ(a.online[0].status, 2);
  EXPECT_EQ(a.online[1].status, 0);

  // An object where the list should be counts as an empty list.
  const InternetPollAnswer empty = InternetReadPollAnswer(Parse(R"({"messages":{"a":1}})"));
  EXPECT_EQ(empty.seq, 0) << "no seq resets the room's position";
  EXPECT_TRUE(empty.messages.empty());
}

TEST(ChatInternetWire, RequestBodiesHaveNoSpacesAndKeepTheOrder) {
  // The bodies are compared as text, so member order and spacing matter. In the raw strings a
  // backslash is a real character: the quote and the line break passed in must come out escaped.
  EXPECT_EQ(InternetBodyLogin("tok\"en", "Ana"), R"({"id_token":"tok\"en","nick":"Ana"})");
  // An empty game is still sent as a member, not left out.
  EXPECT_EQ(InternetBodyPoll(2, 41, 1, ""), R"({"room":2,"since":41,"status":1,"game":""})");
  EXPECT_EQ(InternetBodySend(3, "a\nb"), R"({"room":3,"text":"a\nb"})");
  EXPECT_EQ(InternetBodyReport(0, "X#1"), R"({"room":0,"tag":"X#1"})");
  EXPECT_EQ(InternetBodyNick("Bia"), R"({"nick":"Bia"})");
  EXPECT_EQ(InternetBodyJoin("qdi-abc"), R"({"code":"qdi-abc"})");
}

}  // namespace
