// libFuzzer target for the web administration's request parser: any bytes,
// arriving in any pieces, must be framed and split without crashing, and the
// frame must respect the size limits and the announced body length. The same
// bytes, read as the file of known devices, must give a list within its
// limit that reads back the same once written.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "webadmin/web_admin_private.h"

namespace {

void FuzzCheck(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "web request fuzz invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the size of the pieces the rest arrives in.
  const size_t piece = 1 + data[0] % 64;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::vector<std::string> devices = WebParseDeviceList(input);
  FuzzCheck(devices.size() <= kWebMaxDevices, "more devices than the limit");
  for (const std::string& d : devices) FuzzCheck(WebIsDeviceToken(d), "a device line that is no digest");
  FuzzCheck(WebParseDeviceList(WebFormatDeviceList(devices)) == devices, "the device list does not read back");
  std::string buffer;
  WebFrame frame;
  WebFrameState state = kWebFrameNeedMore;
  for (size_t at = 0; at < input.size() && state == kWebFrameNeedMore; at += piece) {
    buffer.append(input, at, piece);
    state = WebFrameRequest(buffer, &frame);
  }
  if (state == kWebFrameTooLarge || state == kWebFrameHeadTooLarge || state == kWebFrameOverflow) return 0;
  if (frame.head_end == std::string::npos) return 0;
  FuzzCheck(frame.head_end <= kWebMaxHeadBytes, "head beyond its limit");
  FuzzCheck(frame.body_length <= (size_t)kWebMaxContentLength, "body beyond its limit");
  WebRequest req;
  const bool whole = WebSplitRequest(buffer, frame, &req);
  FuzzCheck(whole == (state == kWebFrameComplete), "completeness disagrees with the frame");
  FuzzCheck(req.body.size() <= frame.body_length, "body longer than announced");
  FuzzCheck(req.path.find('?') == std::string::npos, "query left in the path");
  const std::string host = ExtractHeaderValue(req.head, "Host");
  FuzzCheck(host.find_first_of("\r\n") == std::string::npos, "header value crosses a line");
  const std::string cookie = WebCookieValue(ExtractHeaderValue(req.head, "Cookie"), "quindral_sid");
  FuzzCheck(cookie.find_first_of("; \t\r\n") == std::string::npos, "cookie value not cut");
  const std::string device = WebCookieValue(ExtractHeaderValue(req.head, "Cookie"), "quindral_device");
  FuzzCheck(device.find_first_of("; \t\r\n") == std::string::npos, "device cookie value not cut");
  WebIsDeviceToken(device);
  GetQueryParam(req.query, "system");
  GetQueryParam(req.query, "");
  WebParseDecimal(ExtractHeaderValue(req.head, "Content-Length"));
  WebSecretEquals(ExtractHeaderValue(req.head, "X-CSRF-Token"), "0123456789abcdef");
  return 0;
}
