// A fake remote site for tests: an HTTPS server on 127.0.0.1 (a Python
// script under tests/support/) with a certificate of a test CA that openssl
// makes once per test process. Routes answer canned bodies; every request is
// recorded. While a server points the remote services at itself, every
// remote address of the program and curl's CA bundle lead to it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct FakeHttpsRequest {
  std::string method;
  std::string path;  // with its query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first header of that name (any letter case), empty when absent.
  std::string Header(const std::string& name) const;
};

// The achievements service as the fake answers it (RouteAchievements).
struct FakeAchievement {
  uint32_t id = 0;
  std::string title;
  std::string mem;  // the library's condition text, e.g. "0xH0020>=60"
  uint32_t points = 5;
  uint32_t flags = 3;  // 3 core, 5 unofficial
};
struct FakeAchievementsGame {
  uint32_t id = 0;
  std::string title;
  uint32_t console_id = 0;
  std::string hash;  // the library's hash of the game file
  std::vector<FakeAchievement> achievements;
};
struct FakeAchievementsService {
  std::string user, password, token;
  uint32_t score = 0;
  std::vector<FakeAchievementsGame> games;
};
// One field of a form-encoded body ("r=login2&u=ana"), decoded; "" when absent.
std::string FakeFormValue(const std::string& body, const std::string& key);

class FakeHttpsServer {
 public:
  FakeHttpsServer();  // starts the server; ok() tells whether it listens
  ~FakeHttpsServer();  // stops and reaps it, restores the environment
  FakeHttpsServer(const FakeHttpsServer&) = delete;
  FakeHttpsServer& operator=(const FakeHttpsServer&) = delete;

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  // "127.0.0.1:<port>" and "https://127.0.0.1:<port>" + path.
  std::string HostPort() const;
  std::string Url(const std::string& path) const;

  // Answers method ("GET", "POST", or "*" for any) on path (query ignored)
  // with status and body; replaces an earlier route of the same key.
  void Route(const std::string& method, const std::string& path, int status, const std::string& body,
             const std::vector<std::pair<std::string, std::string>>& headers = {});
  void RouteDelay(const std::string& method, const std::string& path, int delay_ms);
  // The route of that key answers only once the file at hold_path is gone:
  // the test holds the exchange open for as long as it needs to look at it.
  void RouteHoldWhile(const std::string& method, const std::string& path, const std::string& hold_path);
  // Forgets the route of that key (the fake Google, when on, answers again).
  void RemoveRoute(const std::string& method, const std::string& path);
  // Answers POSTs to path as the achievements service does (login with a
  // password or the token, game id by hash, game data, session, awards,
  // pings), by the form field "r"; replaces an earlier route of that path.
  void RouteAchievements(const std::string& path, const FakeAchievementsService& service);
  // The requests received whose form field "r" is kind ("login2", "gameid",
  // "patch", "startsession", "awardachievement", "ping").
  std::vector<FakeHttpsRequest> AchievementsRequests(const std::string& kind) const;
  // Answers with the file at file_path as it is when asked (not copied now),
  // sent in chunks: large downloads cost the server no memory. With
  // declared_length above the file's size, the answer announces that length
  // and the connection closes after the file: a download cut short.
  void RouteFile(const std::string& method, const std::string& path, int status, const std::string& file_path,
                 long declared_length = 0);
  // The requests received so far, in order of arrival.
  std::vector<FakeHttpsRequest> Requests() const;
  // Waits up to timeout_ms until at least count requests arrived.
  bool WaitForRequests(size_t count, int timeout_ms) const;

  // Sets QUINDRAL_REMOTE_HOST to this server and CURL_CA_BUNDLE to the test
  // CA until the server is destroyed (the old values come back then).
  void PointRemoteServicesHere();

  // The test CA's certificate (PEM), made on first use.
  static std::string CaBundlePath();

  // ---- Fake internet chat service -----------------------------------------
  // Turns on the chat service's "/v1/" calls (sign-in, poll, send, match and
  // join, report, nickname, logout; state kept in the server process). An
  // identity token signs in as nick + "#" + a suffix fixed by the token; a
  // banned token gets 403, a refused or empty one 401; a sent text holding
  // "forbidden" gets 422 and "darn" comes back as "d**n". A Route of the same
  // path still wins, so a test can make one call fail.
  struct ChatServiceConfig {
    std::string client_id = "chat-client.apps.example";
    std::string client_secret = "chat-secret";
    int relay_port = 0;  // the relay bridge's port given out with matches
    std::vector<std::string> banned;
    std::vector<std::string> refused;
  };
  void EnableChatService(const ChatServiceConfig& config);
  // One call of the chat service as another player makes it (curl, with the
  // session when given): the answer's body, and its status in *status.
  std::string ChatServiceCall(const std::string& path, const std::string& body, const std::string& session,
                              int* status) const;
  // ---- Fake Google: OAuth authorization and token endpoints, Drive v3 -----
  // Paths without a route of their own are then served by a stateful fake:
  // "/o/oauth2/v2/auth" redirects to the redirect_uri with a code (or, with
  // "auth_deny", an error), "/token" redeems codes (checking the PKCE S256
  // verifier, client and redirect) and refresh tokens, and the Drive paths
  // (list with appProperties and nextPageToken, multipart upload and update,
  // download with alt=media) serve the files below to a valid access token.
  void EnableFakeGoogle();
  // Sets one setting of the fake (a JSON value): "page_size", "delay_ms",
  // "never_answer", "stall_download_after", "declared_length",
  // "rotate_refresh", "auth_deny", "hold_transfers_while" (a path: downloads
  // and uploads are answered only once that file is gone).
  void SetFakeGoogleOption(const std::string& key, const std::string& json_value);
  // A refresh token the token endpoint accepts, as if from an earlier sign-in.
  std::string IssueFakeRefreshToken();
  // Every refresh token the token endpoint accepts now.
  std::vector<std::string> FakeRefreshTokens() const;
  struct DriveFile {
    std::string id, name, sha256, mtime, content;
    std::vector<std::string> parents;
  };
  // The files of the fake Drive, in creation order.
  std::vector<DriveFile> DriveFiles() const;
  // The file of that name (the last one created), or null id when none.
  DriveFile DriveFileNamed(const std::string& name) const;
  // Adds a file (another machine's upload) and returns its id.
  std::string AddDriveFile(const std::string& name, const std::string& content, const std::string& sha256,
                           const std::string& mtime);
  // Replaces a file's contents and properties (another machine's update).
  void UpdateDriveFile(const std::string& id, const std::string& content, const std::string& sha256,
                       const std::string& mtime);

 private:
  void WriteRoutes();
  std::string GoogleDir() const { return dir_ + "/google"; }
  void WriteGoogleState(const std::string& json);
  std::string google_options_;  // the members of config.json
  struct RouteEntry {
    std::string key;
    int status;
    std::string body_file;
    std::vector<std::pair<std::string, std::string>> headers;
    int delay_ms;
    std::string kind;  // "" canned body, "achievements"
    std::string stream_file;  // RouteFile: served as it is when asked
    long declared_length = 0;  // RouteFile: the length announced, 0 the file's
    std::string hold_while;    // RouteHoldWhile: answered once this file is gone
  };
  std::vector<RouteEntry> routes_;
  std::string dir_;
  int pid_ = -1;
  int port_ = 0;
  bool env_set_ = false;
  std::string old_host_, old_bundle_;
  bool had_host_ = false, had_bundle_ = false;
};

// ---- The code host's release API (GitHub's REST shape) ----------------------
// One release as "/repos/<owner>/<name>/releases/..." answers it: its tag,
// then its assets (name, url pairs) in order, each with "name" before
// "browser_download_url" as the service writes them. The file sizes are not
// known here, so the assets have no "size" member.
std::string FakeGithubReleaseJson(const std::string& tag,
                                  const std::vector<std::pair<std::string, std::string>>& assets);
// The same with each asset's "digest" member as the service writes it today
// (after "size", with an "uploader" object before it): digest_json is the
// member's JSON value as written ("\"sha256:<hex>\"", "null", ...), or
// empty for no member; size the "size" member's bytes (negative: none).
struct FakeReleaseAsset {
  std::string name, url, digest_json;
  long long size = -1;
};
std::string FakeGithubReleaseJsonWithDigests(const std::string& tag, const std::vector<FakeReleaseAsset>& assets);
