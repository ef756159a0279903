// Another player of the fake chat service, played by the test through curl.
#pragma once

#include <string>

#include "shell/json_mini.h"
#include "social/desktop_chat_internet_private.h"
#include "support/fake_https.h"

struct ChatServicePlayer {
  const FakeHttpsServer& server;
  std::string session, tag;

  JsonValue Call(const std::string& path, const std::string& body, int* status = nullptr) const {
    JsonValue v;
    std::string error;
    JsonParse(server.ChatServiceCall(path, body, session, status), v, error);
    return v;
  }
  void SignIn(const std::string& token, const std::string& nick) {
    const JsonValue v = Call("/v1/login", InternetBodyLogin(token, nick));
    session = InternetJsonString(v, "session");
    tag = InternetJsonString(v, "tag");
  }
  // Each call's HTTP status (0 when curl got no answer).
  int Say(const std::string& text, int room = 0) const {
    int status = 0;
    Call("/v1/send", InternetBodySend(room, text), &status);
    return status;
  }
  int BeSeen(int room = 0) const {
    int status = 0;
    Call("/v1/poll", InternetBodyPoll(room, 0, 2, "pad.nes"), &status);
    return status;
  }
  // The texts of the room's messages from sender, as this player polls them.
  bool Sees(const std::string& sender, const std::string& text, int room = 0) const {
    const InternetPollAnswer a = InternetReadPollAnswer(Call("/v1/poll", InternetBodyPoll(room, 0, 1, "")));
    for (const InternetPollMessage& m : a.messages)
      if (m.sender == sender && m.text == text) return true;
    return false;
  }
};
