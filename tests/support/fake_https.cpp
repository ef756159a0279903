// The fake HTTPS site of the tests: certificates, the server process and the
// reading of its request records.
#include "support/fake_https.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "shell/json_mini.h"
#include "support/test_process.h"
#include "support/test_support.h"

namespace {
// Held by CaBundlePath around the whole making of the certificates, so two threads that build
// servers at once share one CA instead of each running openssl.
std::mutex s_ca_lock;
// Set once, as the last step of a successful MakeCertificates: non-empty means that ca.pem,
// server.pem and server.key are all there. After a failure it stays empty and the next call tries
// again.
std::string s_ca_dir;

// Runs from atexit, so it takes the error_code overload: a folder that cannot be removed must not
// throw while the process ends.
void RemoveCaDir() {
  std::error_code ec;
  if (!s_ca_dir.empty()) std::filesystem::remove_all(s_ca_dir, ec);
}

// A missing file reads as an empty string, the same as an empty one. The callers lean on this: the
// wait for the port file polls with it, and JsonParse is handed the empty text of an absent state.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The test CA and a server certificate for 127.0.0.1 and localhost, once
// per process in a temporary folder removed at exit.
bool MakeCertificates() {
  // The caller holds s_ca_lock.
  if (!s_ca_dir.empty()) return true;
  char tmpl[] = "/tmp/quindral-fake-ca-XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  const std::string d = tmpl;
  // The steps run in a subshell inside the folder, so the file names can be relative, and && makes
  // any failing step fail the whole command. The CA signs itself first, then the server's key and
  // request are made, then the CA signs that request. The subjectAltName entries matter because
  // TLS clients match the host against them, and Url uses the bare address 127.0.0.1.
  const std::string cmd =
      "(cd '" + d + "' && "
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=QuindralTestCA "
      "-keyout ca.key -out ca.pem && "
      "openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout server.key -out server.csr && "
      "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\nbasicConstraints=CA:FALSE\\n' > ext.cnf && "
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
      "-extfile ext.cnf -out server.pem) >/dev/null 2>&1";
  std::string out;
  if (TestRunCommand(cmd, &out) != 0) {
    std::error_code ec;
    std::filesystem::remove_all(d, ec);
    return false;
  }
  // Only now may the folder be published and its removal registered; the failure path above has
  // already deleted its own folder.
  s_ca_dir = d;
  atexit(RemoveCaDir);
  return true;
}

std::string Lower(std::string s) {
  // The cast keeps bytes above 0x7F from reaching tolower as negative values, which is undefined.
  for (char& c : s) c = (char)tolower((unsigned char)c);
  return s;
}
}  // namespace

// Names compare without regard to case, as HTTP requires, and the first match wins. An absent
// header and one with an empty value both give "".
std::string FakeHttpsRequest::Header(const std::string& name) const {
  for (const auto& h : headers)
    if (Lower(h.first) == Lower(name)) return h.second;
  return std::string();
}

std::string FakeHttpsServer::CaBundlePath() {
  std::lock_guard<std::mutex> lock(s_ca_lock);
  if (!MakeCertificates()) return std::string();
  return s_ca_dir + "/ca.pem";
}

// Any step that fails returns early and leaves the object without a running server; the destructor
// copes with each of these states. The routes are written before the process starts, so
// routes.json exists by the time the server can look for it.
FakeHttpsServer::FakeHttpsServer() {
  const std::string ca = CaBundlePath();
  if (ca.empty()) return;
  char tmpl[] = "/tmp/quindral-fake-site-XXXXXX";
  if (!mkdtemp(tmpl)) return;
  dir_ = tmpl;
  WriteRoutes();
  const std::string script = TestSourceDir() + "/tests/support/fake_https.py";
  const std::string cert = s_ca_dir + "/server.pem", key = s_ca_dir + "/server.key";
  TestProcessSpec spec;
  spec.argv = {TestPython(), script, dir_, cert, key};
  // A traceback of the server belongs in the test's own output.
  spec.output_fd = kTestProcessInheritOutput;
  pid_ = TestStartProcess(spec);
  if (pid_ <= 0) return;
  // Python and its TLS start slowly on a busy machine: only a real failure
  // takes this long.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    // The port is not chosen here: it is learned from the file "port" in dir_, and the loop ends
    // as soon as that file has content.
    const std::string port = ReadAll(dir_ + "/port");
    if (!port.empty()) {
      port_ = atoi(port.c_str());
      break;
    }
    // A wait of 0 ms only asks whether the server has already ended, which saves sitting out the
    // full minute. The process is reaped by then, so its pid is dropped: the system may give that
    // number to another process.
    if (TestWaitProcess(pid_, 0)) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The server is stopped before its folder goes away. The environment is put back only if
// PointRemoteServicesHere changed it, and a variable that was unset before is unset again rather
// than left as an empty string.
FakeHttpsServer::~FakeHttpsServer() {
  TestKillProcess(pid_);
  if (env_set_) {
    if (had_host_) setenv("QUINDRAL_REMOTE_HOST", old_host_.c_str(), 1);
    else unsetenv("QUINDRAL_REMOTE_HOST");
    if (had_bundle_) setenv("CURL_CA_BUNDLE", old_bundle_.c_str(), 1);
    else unsetenv("CURL_CA_BUNDLE");
  }
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

std::string FakeHttpsServer::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }
std::string FakeHttpsServer::Url(const std::string& path) const { return "https://" + HostPort() + path; }

// A second call for the same method and path replaces the route. The new entry starts without a
// delay or hold, so RouteDelay and RouteHoldWhile have to come after it.
void FakeHttpsServer::Route(const std::string& method, const std::string& path, int status, const std::string& body,
                            const std::vector<std::pair<std::string, std::string>>& headers) {
  const std::string key = method + " " + path;
  routes_.erase(std::remove_if(routes_.begin(), routes_.end(), [&](const RouteEntry& r) { return r.key == key; }),
                routes_.end());
  // The count alone would repeat: with routes A and B present, setting A again erases it first and
  // gets number 1, which B already has. The hash of the key keeps the two names apart.
  const std::string file = dir_ + "/body-" + std::to_string(routes_.size()) + "-" +
                           std::to_string(std::hash<std::string>()(key)) + ".bin";
  // The body is on disk before WriteRoutes publishes a table that names it.
  TestWriteFile(file, body);
  routes_.push_back({key, status, file, headers, 0, std::string(), std::string(), 0});
  WriteRoutes();
}

// Changes an existing route only; for an unknown key the table is written again unchanged and
// nothing is reported.
void FakeHttpsServer::RouteDelay(const std::string& method, const std::string& path, int delay_ms) {
  for (RouteEntry& r : routes_)
    if (r.key == method + " " + path) r.delay_ms = delay_ms;
  WriteRoutes();
}

// Like RouteDelay, this needs the route to exist. An empty hold_path takes the hold off again,
// since WriteRoutes leaves out an empty member.
void FakeHttpsServer::RouteHoldWhile(const std::string& method, const std::string& path, const std::string& hold_path) {
  for (RouteEntry& r : routes_)
    if (r.key == method + " " + path) r.hold_while = hold_path;
  WriteRoutes();
}

// The route's body file stays in dir_ until the destructor removes the folder.
void FakeHttpsServer::RemoveRoute(const std::string& method, const std::string& path) {
  const std::string key = method + " " + path;
  routes_.erase(std::remove_if(routes_.begin(), routes_.end(), [&](const RouteEntry& r) { return r.key == key; }),
                routes_.end());
  WriteRoutes();
}

// Only the path is recorded and nothing is copied into dir_, so the caller keeps the file in place
// while the route is in use. A declared_length of 0 or less is left out of the table.
void FakeHttpsServer::RouteFile(const std::string& method, const std::string& path, int status,
                                const std::string& file_path, long declared_length) {
  const std::string key = method + " " + path;
  routes_.erase(std::remove_if(routes_.begin(), routes_.end(), [&](const RouteEntry& r) { return r.key == key; }),
                routes_.end());
  routes_.push_back({key, status, std::string(), {}, 0, std::string(), file_path, declared_length});
  WriteRoutes();
}

// The whole table is written anew on each change, keyed by "METHOD path". A plain route reads
// {"GET /a":{"status":200,"body_file":"...","delay_ms":0,"headers":{}}}; kind, stream_file,
// declared_length and hold_while appear only when set.
void FakeHttpsServer::WriteRoutes() {
  if (dir_.empty()) return;
  std::string json = "{";
  for (size_t i = 0; i < routes_.size(); ++i) {
    const RouteEntry& r = routes_[i];
    json += (i ? "," : "") + JsonQuote(r.key) + ":{\"status\":" + std::to_string(r.status) +
            ",\"body_file\":" + JsonQuote(r.body_file) + ",\"delay_ms\":" + std::to_string(r.delay_ms) +
            (r.kind.empty() ? std::string() : ",\"kind\":" + JsonQuote(r.kind)) +
            (r.stream_file.empty() ? std::string() : ",\"stream_file\":" + JsonQuote(r.stream_file)) +
            (r.declared_length > 0 ? ",\"declared_length\":" + std::to_string(r.declared_length) : std::string()) +
            (r.hold_while.empty() ? std::string() : ",\"hold_while\":" + JsonQuote(r.hold_while)) +
            ",\"headers\":{";
    for (size_t k = 0; k < r.headers.size(); ++k)
      json += (k ? "," : "") + JsonQuote(r.headers[k].first) + ":" + JsonQuote(r.headers[k].second);
    json += "}}";
  }
  json += "}";
  // Replaced by a rename so the server never reads half a file.
  TestWriteFile(dir_ + "/routes.tmp", json);
  std::rename((dir_ + "/routes.tmp").c_str(), (dir_ + "/routes.json").c_str());
}

std::vector<FakeHttpsRequest> FakeHttpsServer::Requests() const {
  std::vector<FakeHttpsRequest> out;
  std::vector<std::string> names;
  std::error_code ec;
  // With the error_code a missing requests folder gives an empty loop instead of an exception, so
  // a server that has recorded nothing yields an empty list.
  for (const auto& e : std::filesystem::directory_iterator(dir_ + "/requests", ec))
    if (e.path().extension() == ".json") names.push_back(e.path().string());
  // Directory iteration has no defined order; sorting makes the result follow the file names.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    JsonValue root;
    std::string error;
    // A record that does not parse, for instance because it is only half written, is skipped here
    // and can still turn up in a later call.
    if (!JsonParse(ReadAll(name), root, error)) continue;
    FakeHttpsRequest req;
    if (const JsonValue* m = root.Find("method")) req.method = m->text;
    if (const JsonValue* p = root.Find("path")) req.path = p->text;
    // The headers come as an array of name and value pairs, which keeps their order and any
    // repeated names; an entry that is not a pair is dropped.
    if (const JsonValue* h = root.Find("headers"))
      for (const JsonValue& pair : h->items)
        if (pair.items.size() == 2)
          req.headers.emplace_back(pair.items[0].text, pair.items[1].text);
    // Cutting the five characters of ".json" leads to the body stored beside the record:
    // "0001.json" goes with "0001.body".
    req.body = ReadAll(name.substr(0, name.size() - 5) + ".body");
    out.push_back(req);
  }
  return out;
}

// Checks before it sleeps, so a timeout of 0 still looks once. With 50 ms it checks at 0, 20, 40
// and 60, then gives up. Only the sleeps are counted; the time spent reading the records comes on
// top.
bool FakeHttpsServer::WaitForRequests(size_t count, int timeout_ms) const {
  for (int waited = 0;; waited += 20) {
    if (Requests().size() >= count) return true;
    if (waited >= timeout_ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void FakeHttpsServer::PointRemoteServicesHere() {
  // The old values are saved on the first call only; a second call would otherwise save this
  // server's own settings as the ones to restore. They are copied into strings because setenv may
  // invalidate what getenv returned.
  if (!env_set_) {
    const char* h = getenv("QUINDRAL_REMOTE_HOST");
    const char* b = getenv("CURL_CA_BUNDLE");
    had_host_ = h != nullptr;
    had_bundle_ = b != nullptr;
    if (h) old_host_ = h;
    if (b) old_bundle_ = b;
    env_set_ = true;
  }
  setenv("QUINDRAL_REMOTE_HOST", HostPort().c_str(), 1);
  setenv("CURL_CA_BUNDLE", CaBundlePath().c_str(), 1);
}

// ---- Fake internet chat service -----------------------------------------------

void FakeHttpsServer::EnableChatService(const ChatServiceConfig& config) {
  // Each call replaces the whole configuration, so a later one must repeat what should stay in
  // force.
  if (dir_.empty()) return;
  auto list = [](const std::vector<std::string>& items) {
    std::string json = "[";
    for (size_t i = 0; i < items.size(); ++i) json += (i ? "," : "") + JsonQuote(items[i]);
    return json + "]";
  };
  const std::string json = "{\"client_id\":" + JsonQuote(config.client_id) +
                           ",\"client_secret\":" + JsonQuote(config.client_secret) +
                           ",\"relay_port\":" + std::to_string(config.relay_port) +
                           ",\"banned\":" + list(config.banned) + ",\"refused\":" + list(config.refused) + "}";
  TestWriteFile(dir_ + "/chat.tmp", json);
  std::rename((dir_ + "/chat.tmp").c_str(), (dir_ + "/chat.json").c_str());
}

// Sends a real HTTPS POST through the curl tool and returns the answer's body. The body goes to a
// file with -o, which leaves just the status code on standard output; curl prints 000 when no
// answer came, so *status becomes 0. If the temporary folder cannot be made, *status is left as it
// was.
std::string FakeHttpsServer::ChatServiceCall(const std::string& path, const std::string& body,
                                             const std::string& session, int* status) const {
  char tmpl[] = "/tmp/quindral-chat-call-XXXXXX";
  if (!mkdtemp(tmpl)) return std::string();
  const std::string d = tmpl;
  // Passing the body as a file spares it from shell quoting, and --data-binary sends it byte for
  // byte, where -d would strip its newlines. The session and path do go into the command in single
  // quotes, so they must not contain one.
  TestWriteFile(d + "/body.json", body);
  std::string cmd = "curl -sS --max-time 60 --cacert '" + CaBundlePath() +
                    "' -X POST -H 'Content-Type: application/json' -o '" + d + "/answer' -w '%{http_code}' ";
  if (!session.empty()) cmd += "-H 'Authorization: Bearer " + session + "' ";
  cmd += "--data-binary @'" + d + "/body.json' '" + Url(path) + "'";
  std::string out;
  TestRunCommand(cmd, &out);
  if (status) *status = atoi(out.c_str());
  const std::string answer = ReadAll(d + "/answer");
  std::error_code ec;
  std::filesystem::remove_all(d, ec);
  return answer;
}

// ---- Fake Google ------------------------------------------------------------------

void FakeHttpsServer::EnableFakeGoogle() {
  std::error_code ec;
  // Must come before the first option or Drive file is written: it makes both GoogleDir() and the
  // "files" folder inside it.
  std::filesystem::create_directories(GoogleDir() + "/files", ec);
  SetFakeGoogleOption("enabled", "true");
}

// The value is pasted in as raw JSON, so a string has to arrive with its quotes. Options add up
// over the calls: "enabled" and then "x" with 5 give {"enabled":true,"x":5}.
void FakeHttpsServer::SetFakeGoogleOption(const std::string& key, const std::string& json_value) {
  google_options_ += (google_options_.empty() ? "" : ",") + JsonQuote(key) + ":" + json_value;
  // Later members of the same name win in Python's reader.
  TestWriteFile(GoogleDir() + "/config.tmp", "{" + google_options_ + "}");
  std::rename((GoogleDir() + "/config.tmp").c_str(), (GoogleDir() + "/config.json").c_str());
}

namespace {
// One reading of state.json. The methods that change the state read it whole, alter this copy and
// write it whole again.
struct GoogleState {
  std::vector<std::pair<std::string, std::string>> codes;  // raw JSON members kept as text
  std::vector<std::string> refresh, access;
  std::vector<FakeHttpsServer::DriveFile> files;
};

// A state file that is missing or does not parse gives an empty state, so the first token or file
// can be added before any state exists.
GoogleState ReadGoogleState(const std::string& dir) {
  GoogleState st;
  JsonValue root;
  std::string error;
  if (!JsonParse(ReadAll(dir + "/state.json"), root, error)) return st;
  if (const JsonValue* r = root.Find("refresh"))
    for (const JsonValue& v : r->items) st.refresh.push_back(v.text);
  if (const JsonValue* a = root.Find("access"))
    for (const JsonValue& v : a->items) st.access.push_back(v.text);
  if (const JsonValue* c = root.Find("codes"))
    for (const auto& m : c->members) {
      // Each code's fields are rebuilt into one flat object of quoted strings, ready to be pasted
      // back later. The size is 1 only while the brace stands alone, which is how the first field
      // goes without a comma.
      std::string text = "{";
      for (const auto& field : m.second.members)
        text += (text.size() > 1 ? "," : "") + JsonQuote(field.first) + ":" + JsonQuote(field.second.text);
      st.codes.emplace_back(m.first, text + "}");
    }
  if (const JsonValue* f = root.Find("files"))
    for (const JsonValue& v : f->items) {
      FakeHttpsServer::DriveFile d;
      if (const JsonValue* x = v.Find("id")) d.id = x->text;
      if (const JsonValue* x = v.Find("name")) d.name = x->text;
      if (const JsonValue* p = v.Find("appProperties")) {
        if (const JsonValue* x = p->Find("sha256")) d.sha256 = x->text;
        if (const JsonValue* x = p->Find("mtime")) d.mtime = x->text;
      }
      if (const JsonValue* p = v.Find("parents"))
        for (const JsonValue& x : p->items) d.parents.push_back(x.text);
      // The content is not part of state.json: it lies in a file named after the id, so the id has
      // to be read first.
      d.content = ReadAll(dir + "/files/" + d.id + ".bin");
      st.files.push_back(d);
    }
  return st;
}

// The reverse of ReadGoogleState. A member that neither function knows is lost on the way through,
// and a file's content is left out because it has its own file. The codes are already JSON text
// and must not be quoted again.
std::string GoogleStateJson(const GoogleState& st) {
  std::string json = "{\"codes\":{";
  for (size_t i = 0; i < st.codes.size(); ++i)
    json += (i ? "," : "") + JsonQuote(st.codes[i].first) + ":" + st.codes[i].second;
  json += "},\"refresh\":[";
  for (size_t i = 0; i < st.refresh.size(); ++i) json += (i ? "," : "") + JsonQuote(st.refresh[i]);
  json += "],\"access\":[";
  for (size_t i = 0; i < st.access.size(); ++i) json += (i ? "," : "") + JsonQuote(st.access[i]);
  json += "],\"files\":[";
  for (size_t i = 0; i < st.files.size(); ++i) {
    const FakeHttpsServer::DriveFile& d = st.files[i];
    json += std::string(i ? "," : "") + "{\"id\":" + JsonQuote(d.id) + ",\"name\":" + JsonQuote(d.name) +
            ",\"appProperties\":{\"sha256\":" + JsonQuote(d.sha256) + ",\"mtime\":" + JsonQuote(d.mtime) +
            "},\"parents\":[";
    for (size_t k = 0; k < d.parents.size(); ++k) json += (k ? "," : "") + JsonQuote(d.parents[k]);
    json += "]}";
  }
  return json + "]}";
}
}  // namespace

void FakeHttpsServer::WriteGoogleState(const std::string& json) {
  TestWriteFile(GoogleDir() + "/state.cc.tmp", json);
  std::rename((GoogleDir() + "/state.cc.tmp").c_str(), (GoogleDir() + "/state.json").c_str());
}

std::string FakeHttpsServer::IssueFakeRefreshToken() {
  GoogleState st = ReadGoogleState(GoogleDir());
  // Numbered by how many tokens the state holds: with two present the new one is "rt-test-3".
  const std::string token = "rt-test-" + std::to_string(st.refresh.size() + 1);
  st.refresh.push_back(token);
  WriteGoogleState(GoogleStateJson(st));
  return token;
}

std::vector<std::string> FakeHttpsServer::FakeRefreshTokens() const { return ReadGoogleState(GoogleDir()).refresh; }

std::vector<FakeHttpsServer::DriveFile> FakeHttpsServer::DriveFiles() const {
  return ReadGoogleState(GoogleDir()).files;
}

// The loop does not stop at a match, so among files of the same name the last one listed wins.
// Without a match the result has an empty id.
FakeHttpsServer::DriveFile FakeHttpsServer::DriveFileNamed(const std::string& name) const {
  DriveFile found;
  for (const DriveFile& d : DriveFiles())
    if (d.name == name) found = d;
  return found;
}

std::string FakeHttpsServer::AddDriveFile(const std::string& name, const std::string& content,
                                          const std::string& sha256, const std::string& mtime) {
  GoogleState st = ReadGoogleState(GoogleDir());
  DriveFile d;
  // The number is the file count plus one and the rest a hash of the name below 100000, so with
  // two files present the third id starts "t3x".
  d.id = "t" + std::to_string(st.files.size() + 1) + "x" + std::to_string(std::hash<std::string>()(name) % 100000);
  d.name = name;
  d.sha256 = sha256;
  d.mtime = mtime;
  d.parents = {"appDataFolder"};
  // Written before the state lists the id, so whoever finds the file in the list also finds its
  // content.
  TestWriteFile(GoogleDir() + "/files/" + d.id + ".bin", content);
  st.files.push_back(d);
  WriteGoogleState(GoogleStateJson(st));
  return d.id;
}

// Name, id and parents stay as they are. An unknown id changes no file and is not reported.
void FakeHttpsServer::UpdateDriveFile(const std::string& id, const std::string& content, const std::string& sha256,
                                      const std::string& mtime) {
  GoogleState st = ReadGoogleState(GoogleDir());
  for (DriveFile& d : st.files)
    if (d.id == id) {
      d.sha256 = sha256;
      d.mtime = mtime;
      TestWriteFile(GoogleDir() + "/files/" + d.id + ".bin", content);
    }
  WriteGoogleState(GoogleStateJson(st));
}

// ---- The achievements service ----------------------------------------------------

std::string FakeFormValue(const std::string& body, const std::string& key) {
  // Walks the fields between the '&' signs and decodes the first one named key; an absent key and
  // an empty value both give "". For "r=login&u=a%20b" and "u", the first field fails the name
  // check, pos moves to 8, and the second gives "a b".
  size_t pos = 0;
  while (pos <= body.size()) {
    size_t end = body.find('&', pos);
    if (end == std::string::npos) end = body.size();
    const std::string field = body.substr(pos, end - pos);
    const size_t eq = field.find('=');
    // The name must match in full: asking for "r" does not accept "rx=1".
    if (eq != std::string::npos && field.compare(0, eq, key) == 0 && eq == key.size()) {
      std::string out;
      for (size_t i = eq + 1; i < field.size(); ++i) {
        // In form encoding '+' stands for a space; a real plus sign arrives as %2B.
        if (field[i] == '+') out += ' ';
        else if (field[i] == '%' && i + 2 < field.size()) {
          // Two hex digits make one byte, so %20 gives 32, a space. The loop's own step passes the
          // third character. A '%' with fewer than two characters after it is kept as it is.
          out += (char)strtol(field.substr(i + 1, 2).c_str(), nullptr, 16);
          i += 2;
        } else out += field[i];
      }
      return out;
    }
    pos = end + 1;
  }
  return std::string();
}

void FakeHttpsServer::RouteAchievements(const std::string& path, const FakeAchievementsService& service) {
  std::string json = "{\"user\":" + JsonQuote(service.user) + ",\"password\":" + JsonQuote(service.password) +
                     ",\"token\":" + JsonQuote(service.token) + ",\"score\":" + std::to_string(service.score) +
                     ",\"games\":[";
  for (size_t g = 0; g < service.games.size(); ++g) {
    const FakeAchievementsGame& game = service.games[g];
    // The std::string is needed for the joining: two string literals cannot be added to each
    // other.
    json += (g ? ",{" : "{") + std::string("\"id\":") + std::to_string(game.id) + ",\"title\":" +
            JsonQuote(game.title) + ",\"console_id\":" + std::to_string(game.console_id) +
            ",\"hash\":" + JsonQuote(game.hash) + ",\"achievements\":[";
    for (size_t i = 0; i < game.achievements.size(); ++i) {
      const FakeAchievement& a = game.achievements[i];
      json += (i ? ",{" : "{") + std::string("\"id\":") + std::to_string(a.id) + ",\"title\":" +
              JsonQuote(a.title) + ",\"mem\":" + JsonQuote(a.mem) + ",\"points\":" + std::to_string(a.points) +
              ",\"flags\":" + std::to_string(a.flags) + "}";
    }
    json += "]}";
  }
  json += "]}";
  // Route makes an entry without a kind, so the mark is set afterwards and the table written a
  // second time. "*" takes the place of the method in the key, and the lookup below must spell it
  // the same way.
  Route("*", path, 200, json);
  for (RouteEntry& r : routes_)
    if (r.key == "* " + path) r.kind = "achievements";
  WriteRoutes();
}

// Filters on the form field "r" in the body; an "r" given in the request's query string is not
// seen.
std::vector<FakeHttpsRequest> FakeHttpsServer::AchievementsRequests(const std::string& kind) const {
  std::vector<FakeHttpsRequest> out;
  for (const FakeHttpsRequest& req : Requests())
    if (FakeFormValue(req.body, "r") == kind) out.push_back(req);
  return out;
}

// ---- The code host's release API ---------------------------------------------

std::string FakeGithubReleaseJsonWithDigests(const std::string& tag, const std::vector<FakeReleaseAsset>& assets) {
  std::string json = "{\n  \"url\": \"https://api.example/releases/1\",\n  \"tag_name\": " + JsonQuote(tag) +
                     ",\n  \"name\": " + JsonQuote("Release " + tag) + ",\n  \"assets\": [";
  for (size_t i = 0; i < assets.size(); ++i) {
    // Assets get the ids 100, 101 and so on, while the nested uploader has an id of its own. A
    // negative size or an empty digest_json leaves that member out altogether. digest_json is
    // pasted in as raw JSON, so it can be null or a string that brings its quotes.
    json += std::string(i ? "," : "") + "\n    {\n      \"id\": " + std::to_string(100 + i) +
            ",\n      \"name\": " + JsonQuote(assets[i].name) + ",\n      \"label\": \"\"" +
            ",\n      \"uploader\": {\"login\": \"owner\", \"id\": 1, \"type\": \"User\"}" +
            ",\n      \"content_type\": \"application/octet-stream\",\n      \"state\": \"uploaded\"" +
            (assets[i].size < 0 ? std::string() : ",\n      \"size\": " + std::to_string(assets[i].size)) +
            (assets[i].digest_json.empty() ? std::string() : ",\n      \"digest\": " + assets[i].digest_json) +
            ",\n      \"download_count\": 0" + ",\n      \"browser_download_url\": " + JsonQuote(assets[i].url) +
            "\n    }";
  }
  json += "\n  ]\n}\n";
  return json;
}

std::string FakeGithubReleaseJson(const std::string& tag,
                                  const std::vector<std::pair<std::string, std::string>>& assets) {
  std::vector<FakeReleaseAsset> plain;
  // The empty digest and the size of -1 make both members disappear from the JSON.
  for (const auto& a : assets) plain.push_back({a.first, a.second, std::string(), -1});
  return FakeGithubReleaseJsonWithDigests(tag, plain);
}
