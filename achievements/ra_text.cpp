// Reading of the achievements configuration lines and of curl's output.
#include "achievements/ra_text.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

void RaParseConfigLine(const char* line, RaConfigValues* values) {
  // Only a '#' in the very first column marks a comment.
  if (!line || !values || line[0] == '#') return;
  const char* eq = strchr(line, '=');
  if (!eq) return;
  // Split at the first '=', so a value may hold more of them: "token=a=b" gives "a=b". Spaces are
  // kept, so "token =a" matches no key.
  const std::string key(line, (size_t)(eq - line));
  std::string value(eq + 1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
  if (key == "username") {
    values->user = value;
    // Tells a key present with an empty value from a key that is absent.
    values->has_user = true;
  } else if (key == "password") {
    values->password = value;
    values->has_password = true;
  } else if (key == "token") {
    values->token = value;
    values->has_token = true;
  } else if (key == "hardcore") {
    // Text without a leading number counts as 0, so "true" reads as off.
    values->hardcore = strtol(value.c_str(), nullptr, 10) != 0;
    values->has_hardcore = true;
  }
}

void RaSplitCurlOutputText(const std::string& output, std::string* body, int* status) {
  *status = 0;
  // The status follows the last line feed, as the body may have its own: "a\nb\n200" gives body
  // "a\nb" and status 200.
  const size_t cut = output.rfind('\n');
  if (cut == std::string::npos || cut + 1 == output.size()) {
    *body = output;
    // Without a status line the status stays 0.
    return;
  }
  *status = atoi(output.c_str() + cut + 1);
  *body = output.substr(0, cut);
}

// Keeps just the "r=" and "a=" fields, so "r=x&t=y&a=12" becomes "r=x a=12" and other fields never
// reach the log.
std::string RaRequestSummary(const std::string& form_body) {
  std::string summary;
  size_t pos = 0;
  while (pos < form_body.size()) {
    size_t end = form_body.find('&', pos);
    if (end == std::string::npos) end = form_body.size();
    const std::string field = form_body.substr(pos, end - pos);
    if (field.compare(0, 2, "r=") == 0 || field.compare(0, 2, "a=") == 0) {
      if (!summary.empty()) summary += ' ';
      // The library builds these values; anything but a plain word is cut
      // so that a line of the log stays one line.
      for (char c : field)
        if (isalnum((unsigned char)c) || c == '=' || c == '_' || c == '-') summary += c;
    }
    pos = end + 1;
  }
  return summary;
}
