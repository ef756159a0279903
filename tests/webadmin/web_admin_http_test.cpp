// The web administration's text helpers on their own: header, cookie and
// query lookup, the decimal reading, the secret comparison, the framing of a
// request that arrives in pieces, and the list of known devices.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "webadmin/web_admin_private.h"

namespace {

TEST(WebHttpText, HeaderLookup) {
  const std::string head =
      "GET /x?Host:evil HTTP/1.1\r\nHOST:  10.0.0.1:8080 \r\nX-Cookie: a=1\r\ncookie:\tquindral_sid=abc\r\n"
      "Content-Length: 12\r\nEmpty:\r\nHost: second";
  struct Case {
    const char* name;
    const char* value;
  } cases[] = {{"Host", "10.0.0.1:8080 "}, {"host", "10.0.0.1:8080 "}, {"Cookie", "quindral_sid=abc"},
               {"X-Cookie", "a=1"},        {"content-length", "12"},     {"Empty", ""},
               {"Missing", ""},            {"GET /x?Host", ""},          {"", ""},
               {"Content", ""}};
  for (const Case& c : cases) EXPECT_EQ(ExtractHeaderValue(head, c.name), c.value) << c.name;
  EXPECT_EQ(ExtractHeaderValue("GET / HTTP/1.1\nHost: lf-only\n", "Host"), "lf-only");
  // A single line is taken as the request line even when it looks like a header, so nothing is
  // found in it.
  EXPECT_EQ(ExtractHeaderValue("Host: on the request line", "Host"), "");
}

TEST(WebHttpText, CookieLookupNeedsTheWholeName) {
  // A value ends at ";" or at a blank, so "abc def" gives "abc". After a hit inside a longer name,
  // such as "xquindral_sid", the search must go on to the real cookie behind it.
  struct Case {
    const char* header;
    const char* value;
  } cases[] = {{"quindral_sid=abc", "abc"},
               {"a=1; quindral_sid=abc; b=2", "abc"},
               {"a=1;quindral_sid=abc", "abc"},
               {"xquindral_sid=evil", ""},
               {"xquindral_sid=evil; quindral_sid=good", "good"},
               {"quindral_sid=abc def", "abc"},
               {"quindral_sid=", ""},
               {"quindral_sid", ""},
               {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(WebCookieValue(c.header, "quindral_sid"), c.value) << c.header;
}

TEST(WebHttpText, DeviceListReading) {
  // A digest is 64 characters of small hexadecimal. The third one ends in "0" so that digits are
  // covered along with letters.
  const std::string a(64, 'a'), b(64, 'b'), c = std::string(63, 'c') + "0";
  // In the row of skipped lines each bad one breaks one rule: capitals, 63 characters, 65
  // characters, a leading blank, a letter past "f". The list runs from the least to the most
  // recently used, so a repeated digest moves to its later place.
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> digests;
  } const cases[] = {
      {"empty", "", {}},
      {"one a line, the last without its line end", a + "\n" + b, {a, b}},
      {"CR LF line ends", a + "\r\n" + b + "\r\n", {a, b}},
      {"met again: counts at its later place", a + "\n" + b + "\n" + a + "\n", {b, a}},
      {"other lines skipped",
       "# devices\n\n" + std::string(64, 'A') + "\n" + a.substr(1) + "\n" + a + "x\n " + a + "\n" +
           std::string(63, 'a') + "g\n" + c + "\n",
       {c}},
      {"a NUL inside", a.substr(0, 10) + std::string(1, '\0') + a.substr(11) + "\n" + b + "\n", {b}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(WebParseDeviceList(t.text), t.digests);
    EXPECT_EQ(WebParseDeviceList(WebFormatDeviceList(t.digests)), t.digests) << "written and read back";
  }
  // Past the limit, the most recently used are kept.
  std::string text;
  std::vector<std::string> last;
  // Ten more than the limit are written, so the digests for 0 to 9 must drop out and the rest stay
  // in order.
  for (size_t i = 0; i < kWebMaxDevices + 10; ++i) {
    // Room for 64 digits and the closing NUL. The format pads with zeros, so 10 becomes 63 zeros
    // and an "a".
    char digest[65];
    snprintf(digest, sizeof digest, "%064zx", i);
    text += std::string(digest) + "\n";
    if (i >= 10) last.push_back(digest);
  }
  EXPECT_EQ(WebParseDeviceList(text), last);
  for (const char* token : {"", "0123", "zz"}) EXPECT_FALSE(WebIsDeviceToken(token)) << token;
  EXPECT_TRUE(WebIsDeviceToken(a));
  EXPECT_FALSE(WebIsDeviceToken(std::string(64, 'F')));
}

TEST(WebHttpText, QueryParameterLookupAndDecoding) {
  // A "%" without two hexadecimal digits behind it stays as written, so "%zz%4" comes back
  // unchanged. The value is a std::string because "%00" decodes to a NUL, which a C string would
  // cut off.
  struct Case {
    const char* query;
    const char* name;
    std::string value;
  } cases[] = {
      {"system=NES&page=2", "system", "NES"},
      {"system=NES&page=2", "page", "2"},
      {"subsystem=X&system=Y", "system", "Y"},
      {"a=Super+Mario%20Bros%21", "a", "Super Mario Bros!"},
      {"a=%zz%4", "a", "%zz%4"},
      {"a=%4", "a", "%4"},
      {"a=%41%42&b=1", "a", "AB"},
      {"a=%00x", "a", std::string("\0x", 2)},
      {"a=", "a", ""},
      {"b=1", "a", ""},
      {"", "a", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(GetQueryParam(c.query, c.name), c.value) << c.query << " " << c.name;
}

TEST(WebHttpText, DecimalReading) {
  // Leading blanks and one sign are accepted, reading stops at the first character that is no
  // digit, and no digits at all give 0. Values out of range are clamped to the same magnitude on
  // both sides, so a result can be negated without overflow.
  struct Case {
    const char* text;
    long long value;
  } cases[] = {{"42", 42},   {"  +7x", 7},  {"-3", -3},  {"", 0},     {"abc", 0},
               {"9 9", 9},   {"\t12", 12},  {"--1", 0},  {"99999999999999999999999", 9223372036854775807LL},
               {"-99999999999999999999999", -9223372036854775807LL}};
  for (const Case& c : cases) EXPECT_EQ(WebParseDecimal(c.text), c.value) << c.text;
}

TEST(WebHttpText, SecretComparison) {
  EXPECT_TRUE(WebSecretEquals("1234", "1234"));
  EXPECT_FALSE(WebSecretEquals("1235", "1234"));
  EXPECT_FALSE(WebSecretEquals("123", "1234"));
  EXPECT_FALSE(WebSecretEquals("12345", "1234"));
  // Two empty texts do not count as equal, so a secret that is not set can't be matched by sending
  // nothing.
  EXPECT_FALSE(WebSecretEquals("", ""));
  // The literal is in two parts because "\04" would be read as a single octal escape. The lengths
  // agree, so the NUL in place of "3" must make the difference.
  EXPECT_FALSE(WebSecretEquals(std::string("12\0" "4", 4), "1234"));
}

TEST(WebHttpText, FramingOfARequestArrivingInPieces) {
  const std::string request = "POST /api/remote HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello+tail";
  // Every split point, the separator included, gives the same request.
  for (size_t cut = 1; cut < request.size(); ++cut) {
    // Buffer and frame start afresh for each cut, but both calls within one round share them, as
    // when more bytes reach the same connection.
    std::string buffer;
    WebFrame frame;
    WebFrameState state = kWebFrameNeedMore;
    buffer.append(request, 0, cut);
    state = WebFrameRequest(buffer, &frame);
    // Once the cut lies behind "hello" the first call already reports a complete request and
    // nothing is appended. Content-Length is 5, so "+tail" never becomes part of the body.
    if (state == kWebFrameNeedMore) {
      buffer.append(request, cut, std::string::npos);
      state = WebFrameRequest(buffer, &frame);
    }
    ASSERT_EQ(state, kWebFrameComplete) << cut;
    WebRequest req;
    EXPECT_TRUE(WebSplitRequest(buffer, frame, &req));
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.path, "/api/remote");
    EXPECT_EQ(req.body, "hello");
  }
  // With no Content-Length the request is complete at the blank line.
  std::string buffer = "GET /a?b=c&d HTTP/1.1\r\n\r\n";
  WebFrame frame;
  ASSERT_EQ(WebFrameRequest(buffer, &frame), kWebFrameComplete);
  WebRequest req;
  WebSplitRequest(buffer, frame, &req);
  EXPECT_EQ(req.target, "/a?b=c&d");
  EXPECT_EQ(req.path, "/a");
  EXPECT_EQ(req.query, "b=c&d");
  // A body cut short is reported, with what did arrive.
  buffer = "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc";
  // The frame still describes the request before, so it is reset before the buffer with the new
  // one is read.
  frame = WebFrame();
  EXPECT_EQ(WebFrameRequest(buffer, &frame), kWebFrameNeedMore);
  EXPECT_FALSE(WebSplitRequest(buffer, frame, &req));
  EXPECT_EQ(req.body, "abc");
}

}  // namespace
