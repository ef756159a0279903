// A fake remote site for tests: an HTTPS server on 127.0.0.1 (a Python
// script under tests/support/) with a certificate of a test CA that openssl
// makes once per test process. Routes answer canned bodies; every request is
// recorded. While a server points the remote services at itself, every
// remote address of the program and curl's CA bundle lead to it.
#pragma once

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
  // Answers with the file at file_path as it is when asked (not copied now),
  // sent in chunks: large downloads cost the server no memory.
  void RouteFile(const std::string& method, const std::string& path, int status, const std::string& file_path);
  // The requests received so far, in order of arrival.
  std::vector<FakeHttpsRequest> Requests() const;
  // Waits up to timeout_ms until at least count requests arrived.
  bool WaitForRequests(size_t count, int timeout_ms) const;

  // Sets QUINDRAL_REMOTE_HOST to this server and CURL_CA_BUNDLE to the test
  // CA until the server is destroyed (the old values come back then).
  void PointRemoteServicesHere();

  // The test CA's certificate (PEM), made on first use.
  static std::string CaBundlePath();

 private:
  void WriteRoutes();
  struct RouteEntry {
    std::string key;
    int status;
    std::string body_file;
    std::vector<std::pair<std::string, std::string>> headers;
    int delay_ms;
    std::string stream_file;  // RouteFile: served as it is when asked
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
// "browser_download_url" as the service writes them.
std::string FakeGithubReleaseJson(const std::string& tag,
                                  const std::vector<std::pair<std::string, std::string>>& assets);
