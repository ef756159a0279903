// The two texts the achievements client reads from outside: one line of
// "Config/retroachievements.cfg" and the output of a "curl" request. Pure
// functions without state; any thread.
#pragma once

#include <string>

// What the lines read so far set; a later line with the same key wins.
struct RaConfigValues {
  bool has_user = false, has_password = false, has_token = false, has_hardcore = false;
  std::string user, password, token;
  bool hardcore = false;
};

// One piece of the file as fgets gives it (at most 511 bytes, NUL-ended):
// "#" lines and lines without "=" are skipped; the key before the first "="
// is compared exactly; the value loses its trailing carriage returns and
// line feeds only; "hardcore" is on when its value reads (as strtol) as
// anything but 0; other keys are ignored.
void RaParseConfigLine(const char* line, RaConfigValues* values);

// curl's output is the body, a line feed and the status code: split at the
// last line feed when text follows it; otherwise the whole output is the
// body and the status 0.
void RaSplitCurlOutputText(const std::string& output, std::string* body, int* status);

// What a request is, for the log: its form fields "r" (the kind) and "a"
// (the achievement) as "r=awardachievement a=101"; the other fields (the
// token, the password) never appear. Empty when the body has neither.
std::string RaRequestSummary(const std::string& form_body);
