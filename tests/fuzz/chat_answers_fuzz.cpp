// libFuzzer target for the internet chat service's answers and address rules:
// any answer must be read without a crash (message lists, presence, numbers
// out of range), and no address that the rules accept over plain HTTP may
// lead anywhere but 127.0.0.1.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/json_mini.h"
#include "social/desktop_chat_internet_private.h"

namespace {

void FuzzCheck(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "chat answers fuzz invariant broken: %s\n", what);
    std::abort();
  }
}

size_t CountObjects(const JsonValue* list) {
  size_t n = 0;
  if (list && list->kind == kJsonArray)
    for (const JsonValue& v : list->items) n += v.kind == kJsonObject;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  JsonValue answer;
  std::string error;
  if (JsonParse(text, answer, error) && answer.kind == kJsonObject) {
    const InternetPollAnswer poll = InternetReadPollAnswer(answer);
    FuzzCheck(poll.messages.size() == CountObjects(answer.Find("messages")), "a message object was lost or invented");
    FuzzCheck(poll.online.size() == CountObjects(answer.Find("online")), "a presence object was lost or invented");
    FuzzCheck(poll.tag == InternetJsonString(answer, "tag"), "tag read differently");
    (void)InternetJsonInt(answer, "relay_port");
    (void)InternetJsonString(answer, "session");
  }

  const std::string address = InternetAddressFromFileLine(text);
  if (!address.empty()) {
    FuzzCheck(InternetAddressAllowed(address), "a refused address came out of a file line");
    if (address.rfind("http://", 0) == 0)
      FuzzCheck(InternetHostOf(address) == "127.0.0.1", "plain HTTP allowed toward another host");
    FuzzCheck(address.back() != ' ' && address.back() != '\r', "trailing blanks kept");
  }
  return 0;
}
