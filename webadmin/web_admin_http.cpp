// The HTTP texts of the web administration: request framing and splitting,
// header, cookie and query lookup, the error answers and the list of known
// devices. Pure functions over
// their arguments; runs on the listener thread (and in the fuzzer).
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <set>

#include "webadmin/web_admin_private.h"

// ---- Texts ------------------------------------------------------------------------------

static char Lower(char c) { return (char)std::tolower((unsigned char)c); }

// Both pointers must have n readable bytes, because no terminator or length is looked at here. The
// caller therefore proves the length first, as ExtractHeaderValue does before its call. With n of
// 0 the answer is true.
static bool EqualsNoCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// Walks the head line by line and returns the value of the first header whose name matches,
// whatever its case. Leading blanks are dropped and trailing ones kept, so "Content-Length:  42"
// gives "42". A missing header and one with an empty value both give "", so a caller cannot tell
// them apart.
std::string ExtractHeaderValue(const std::string& head, const std::string& name) {
  if (name.empty()) return "";
  // Header lines start after a CR LF (or a lone LF); the request line is
  // never a header, and a name inside another header's value never counts.
  size_t line = head.find('\n');
  while (line != std::string::npos) {
    // When the LF is the last byte, start equals head.size(). That is still a valid position for
    // the searches below, which then find nothing and end the loop.
    const size_t start = line + 1;
    // Stopping at CR as well as LF keeps the CR of a normal line ending out of the returned value.
    size_t end = head.find_first_of("\r\n", start);
    if (end == std::string::npos) end = head.size();
    // The strict comparison comes first because it guarantees that the byte after the name still
    // belongs to this line. Requiring the colon exactly there keeps "Content-Length-X: 5" from
    // matching "Content-Length", and a blank before the colon also prevents a match.
    if (end - start > name.size() && head[start + name.size()] == ':' &&
        EqualsNoCase(head.data() + start, name.data(), name.size())) {
      size_t v = start + name.size() + 1;
      while (v < end && (head[v] == ' ' || head[v] == '\t')) ++v;
      return head.substr(v, end - v);
    }
    // Searching from the start of the current line finds the LF that ends it, so each round moves
    // on by exactly one line, empty lines included.
    line = head.find('\n', start);
  }
  return "";
}

// Gives 0 to 15 for a hex digit of either case and -1 for anything else. Callers must rule out -1
// before they calculate with the result.
static int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Finds the first parameter with this name and decodes its value. The name itself is compared as
// it stands in the query, without decoding. Both a missing parameter and an empty value give "".
std::string GetQueryParam(const std::string& query, const std::string& name) {
  if (name.empty()) return "";
  // With the "=" in the key, a parameter sent without a value sign, such as "system" alone, is not
  // found, and "system2=x" does not match "system" either.
  const std::string key = name + "=";
  // Only a whole parameter name counts: "system=" is not found in "subsystem=".
  size_t pos = 0;
  for (;;) {
    // pos is 0 or one past a '&', so it is at most query.size(). That matters because compare
    // throws for a position beyond the end, while a position at the end just compares as unequal.
    // It also clips a key that is longer than the rest of the query.
    if (query.compare(pos, key.size(), key) == 0) break;
    pos = query.find('&', pos);
    if (pos == std::string::npos) return "";
    ++pos;
  }
  const size_t begin = pos + key.size();
  // The value is cut out before it is decoded, so an encoded "%26" becomes a '&' inside the value
  // and does not end it.
  size_t end = query.find('&', begin);
  if (end == std::string::npos) end = query.size();
  std::string out;
  out.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    const char c = query[i];
    // Only a literal plus turns into a blank. "%2B" takes the branch below and yields a real '+',
    // because decoded bytes are not looked at again.
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < end && HexDigit(query[i + 1]) >= 0 && HexDigit(query[i + 2]) >= 0) {
      // "%4A" becomes 4 * 16 + 10 = 74, the letter 'J'. The condition above needs both digits
      // inside this value, so a cut-off "%4" or a malformed "%zz" is copied unchanged. "%00" puts
      // a zero byte into the result, which a std::string keeps but a C string function would stop
      // at.
      out += (char)(HexDigit(query[i + 1]) * 16 + HexDigit(query[i + 2]));
      // Together with the loop's own increment this steps over all three characters of the escape.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Returns the value of the first pair with this name, compared with regard to case. From "a=1;
// sid=xyz" the name "sid" gives "xyz". A missing cookie and an empty value both give "".
std::string WebCookieValue(const std::string& cookie_header, const std::string& name) {
  if (name.empty()) return "";
  // Cookie pairs are separated by ";" and blanks; only a pair whose name is
  // exactly `name` counts.
  size_t pos = 0;
  while (pos < cookie_header.size()) {
    while (pos < cookie_header.size() && (cookie_header[pos] == ' ' || cookie_header[pos] == '\t' ||
                                          cookie_header[pos] == ';'))
      ++pos;
    // After the skipping above, pos is either at the end of the text or on a byte that is not ';'.
    // Each round with a pair left therefore covers at least one byte, and the loop cannot stall.
    size_t end = cookie_header.find(';', pos);
    if (end == std::string::npos) end = cookie_header.size();
    // The strict length test keeps the index of the '=' inside this pair. Since the '=' must
    // follow the name directly, "sid2=x" and "sid =x" are both passed over when "sid" is asked
    // for.
    if (end - pos > name.size() && cookie_header.compare(pos, name.size(), name) == 0 &&
        cookie_header[pos + name.size()] == '=') {
      const size_t v = pos + name.size() + 1;
      // The value also ends at a blank or a line break, not just at the ';', so "sid=ab cd" gives
      // "ab".
      size_t stop = v;
      while (stop < end && cookie_header[stop] != ' ' && cookie_header[stop] != '\t' && cookie_header[stop] != '\r' &&
             cookie_header[stop] != '\n')
        ++stop;
      return cookie_header.substr(v, stop - v);
    }
    // This leaves pos on the ';' or at the end of the text. The skipping at the top of the loop
    // then consumes the separator.
    pos = end;
  }
  return "";
}

// Reads optional white space, one optional sign and then digits, and ignores whatever follows, so
// "12abc" gives 12. Text without digits gives 0, which looks the same as a real zero. Values out
// of range are clamped instead of wrapping around.
long long WebParseDecimal(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\v' ||
                             text[i] == '\f' || text[i] == '\r'))
    ++i;
  bool negative = false;
  // The sign is tested and stepped over in one expression. Only one is accepted: in "--5" the
  // second '-' is no digit, and the result is 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int d = text[i] - '0';
    // The test is made before the multiplication because signed overflow is undefined behaviour.
    // LLONG_MAX ends in 7: with value at 922337203685477580, a next digit of 7 still fits exactly,
    // while for 8 the right side is one smaller and the result is clamped.
    if (value > (LLONG_MAX - d) / 10) {
      value = LLONG_MAX;
      for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      }
      break;
    }
    value = value * 10 + d;
  }
  // value is never above LLONG_MAX, so the negation cannot overflow. The lowest result is
  // -LLONG_MAX, not LLONG_MIN.
  return negative ? -value : value;
}

// Compares every byte whatever the outcome, so the time taken does not tell where the first
// difference is. A different length is answered at once and is not hidden. An empty expected value
// matches nothing, not even an empty offer, so a secret that is not set cannot be met by sending
// nothing.
bool WebSecretEquals(const std::string& offered, const std::string& expected) {
  if (expected.empty() || offered.size() != expected.size()) return false;
  // volatile makes each read and write of diff really happen, which keeps the compiler from
  // replacing the loop with one that stops at the first difference.
  volatile unsigned char diff = 0;
  // The XOR is zero only for equal bytes, and the OR keeps every bit once set, so a later match
  // cannot cancel an earlier difference.
  for (size_t i = 0; i < expected.size(); ++i) diff = diff | (unsigned char)(offered[i] ^ expected[i]);
  return diff == 0;
}

// Accepts exactly 64 lower-case hex digits, the text form of 32 bytes. Upper case is refused, so
// each value has a single spelling; the duplicate check in WebParseDeviceList relies on this
// because it compares plain strings.
bool WebIsDeviceToken(const std::string& text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Reads one digest per line, with the oldest first and the most recently used last, and returns
// them in that order. Lines that are not a valid token are dropped without notice, so blank or
// damaged lines do not spoil the rest. The result has at most kWebMaxDevices entries and no
// duplicates.
std::vector<std::string> WebParseDeviceList(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A last line without a line feed still counts.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    // This may put pos one past the end of the text. The loop condition catches that before the
    // next find or substr.
    pos = end + 1;
    // Text with CR LF line endings would otherwise leave 65 characters on the line, and the token
    // test would refuse every digest.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (WebIsDeviceToken(line)) lines.push_back(std::move(line));
  }
  // From the most recent back: a digest met again counts where it was used
  // last, and the oldest beyond the limit are left out.
  std::vector<std::string> out;
  std::set<std::string> seen;
  // For the lines A, B, A, C the walk meets C, A, B and then A again, which is skipped. The limit
  // counts only digests that were taken, so duplicates use up no place.
  for (auto it = lines.rbegin(); it != lines.rend() && out.size() < kWebMaxDevices; ++it) {
    // insert reports in second whether the digest was new, so the lookup and the recording are one
    // step.
    if (seen.insert(*it).second) out.push_back(*it);
  }
  // Turns the list back to oldest first, so the example C, A, B becomes B, A, C. Without this,
  // writing the list and reading it again would swap old and new, and the limit would then drop
  // the wrong end.
  std::reverse(out.begin(), out.end());
  return out;
}

// The counterpart of WebParseDeviceList: a list of valid, distinct digests within the limit comes
// back unchanged and in the same order. Nothing is checked here, and an empty list gives an empty
// text.
std::string WebFormatDeviceList(const std::vector<std::string>& digests) {
  std::string text;
  // 65 is the 64 digits of a digest plus its line feed.
  text.reserve(digests.size() * 65);
  for (const std::string& d : digests) text += d + "\n";
  return text;
}

// ---- Framing --------------------------------------------------------------------------------

WebFrameState WebFrameRequest(const std::string& buffer, WebFrame* frame) {
  // The head is searched for and its length header read only until head_end is set; later calls go
  // straight to the size check at the end. The frame must therefore stay with its buffer, and the
  // buffer may only grow at its end between calls.
  if (frame->head_end == std::string::npos) {
    // Fewer than four bytes cannot hold the separator. scanned stays as it is, so these bytes are
    // searched on a later call.
    if (buffer.size() < 4) return kWebFrameNeedMore;
    // Search only what is new, with three bytes of overlap for a separator
    // split across two receives.
    const size_t from = frame->scanned >= 3 ? frame->scanned - 3 : 0;
    // If 10 bytes were scanned before, the search starts at 7. A separator at 7 to 10, with only
    // its last byte new, is then still found.
    const size_t found = buffer.find("\r\n\r\n", from);
    frame->scanned = buffer.size();
    if (found == std::string::npos) {
      // This test comes first, so a buffer beyond both limits is reported as an overflow and not
      // as a head that is too large.
      if (buffer.size() > kWebMaxRequestBytes) return kWebFrameOverflow;
      if (buffer.size() > kWebMaxHeadBytes) return kWebFrameHeadTooLarge;
      return kWebFrameNeedMore;
    }
    // One large receive can bring an overlong head together with its separator, so the limit is
    // checked here too. The answer is final: head_end stays unset while scanned has already moved
    // past the separator.
    if (found > kWebMaxHeadBytes) return kWebFrameHeadTooLarge;
    frame->head_end = found;
    // Only the bytes before the separator are passed on, so body text that looks like a
    // Content-Length line cannot set the length.
    const std::string value = ExtractHeaderValue(buffer.substr(0, found), "Content-Length");
    if (!value.empty()) {
      const long long length = WebParseDecimal(value);
      // A number too large for long long arrives clamped to LLONG_MAX, so it is refused here
      // instead of wrapping to a small or negative length.
      if (length > kWebMaxContentLength) return kWebFrameTooLarge;
      // Zero, negative and unreadable lengths all mean no body.
      if (length > 0) frame->body_length = (size_t)length;
    }
  }
  // The 4 is the length of the blank-line separator. With head_end at 100 and a body of 20 bytes
  // the request is complete at 124 bytes. More bytes than that are accepted too, and
  // WebSplitRequest leaves the surplus out of the body.
  if (buffer.size() >= frame->head_end + 4 + frame->body_length) return kWebFrameComplete;
  if (buffer.size() > kWebMaxRequestBytes) return kWebFrameOverflow;
  return kWebFrameNeedMore;
}

// Fills every text field taken from the head but leaves the body alone, so it can be used before
// the body has arrived. frame.head_end must already have been set by WebFrameRequest. Nothing is
// validated: a malformed request line simply leaves method or target empty.
void WebSplitHead(const std::string& buffer, const WebFrame& frame, WebRequest* req) {
  req->head = buffer.substr(0, frame.head_end);
  // A request without headers has no CR LF in its head, because the separator is not part of it.
  // line_end is then npos, and the substr below takes the whole head as the request line.
  size_t line_end = req->head.find("\r\n");
  const std::string line = req->head.substr(0, line_end);
  // The method and the target are the first two blank-separated words.
  size_t p = line.find_first_not_of(' ');
  // p marks the start of a word and q the blank after it. npos is handed on from step to step, so
  // a missing word ends in an empty string instead of a substr with an invalid start, which would
  // throw.
  size_t q = p == std::string::npos ? std::string::npos : line.find(' ', p);
  req->method = p == std::string::npos ? "" : line.substr(p, q == std::string::npos ? std::string::npos : q - p);
  p = q == std::string::npos ? std::string::npos : line.find_first_not_of(' ', q);
  q = p == std::string::npos ? std::string::npos : line.find(' ', p);
  // From "GET /api/roms?system=NES HTTP/1.1" this takes "/api/roms?system=NES". The protocol
  // version after it is not stored.
  req->target = p == std::string::npos ? "" : line.substr(p, q == std::string::npos ? std::string::npos : q - p);
  // The first '?' divides the target, and later ones stay in the query. Neither part is
  // percent-decoded here: GetQueryParam decodes single values, while path keeps its escapes.
  const size_t question = req->target.find('?');
  req->path = req->target.substr(0, question);
  req->query = question == std::string::npos ? "" : req->target.substr(question + 1);
}

// Splits the head as WebSplitHead does and then copies the body. The result is false when the
// buffer holds fewer body bytes than the frame announces; req is filled even then, with the short
// body.
bool WebSplitRequest(const std::string& buffer, const WebFrame& frame, WebRequest* req) {
  WebSplitHead(buffer, frame, req);
  // substr throws when its start lies beyond the end of the string, so the start is held at the
  // buffer's size. A buffer that ends too early then gives an empty body.
  const size_t body_start = std::min(buffer.size(), frame.head_end + 4);
  // The length limit cuts off bytes that follow the announced body. With a body_length of 0 the
  // body stays empty whatever else was received.
  req->body = buffer.substr(body_start, frame.body_length);
  return req->body.size() == frame.body_length;
}

// Builds the answer {"error":"code"}. The code goes into the JSON without escaping, so it must be
// a plain identifier with no quotes or backslashes. The page's upload code looks it up in its
// uploadErrors table and shows unknown codes as they are, so renaming a code there or here loses
// the readable message. Extra headers and the nonce in res are left as they were.
void WebError(WebResponse* res, const char* status, const char* code) {
  res->status = status;
  res->content_type = "application/json";
  // The explicit std::string is needed because two plain character pointers cannot be joined with
  // '+'.
  res->body = std::string("{\"error\":\"") + code + "\"}";
}

// Sets the plain success answer. Only these three fields are replaced, so extra headers put into
// res earlier are still sent. The page checks the ok field when it saves the achievements account,
// so the body must stay valid JSON with that name.
void WebOk(WebResponse* res) {
  res->status = "200 OK";
  res->content_type = "application/json";
  res->body = "{\"ok\":true}";
}

