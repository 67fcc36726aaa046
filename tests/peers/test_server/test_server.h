#pragma once
// A loopback web server for the tests and the demo: a plain-HTTP and a TLS
// listener on 127.0.0.1 (ephemeral ports), a certificate for 127.0.0.1 and
// localhost made at start, scripted answers per path and a record of every
// request. It never listens beyond 127.0.0.1, and every pause it makes is
// bounded, so a client that misbehaves cannot keep it alive.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace test_server {

// One scripted answer.
struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "text/plain";
  std::vector<std::pair<std::string, std::string>> headers;  // e.g. {"Location", url}

  // Slow body: sent in pieces of chunkBytes with chunkDelayMs between them.
  size_t chunkBytes = 0;  // 0: the body in one piece
  int chunkDelayMs = 0;

  // Stalled body: after stallAfter bytes nothing more is sent until
  // ReleaseStalls(), Stop() or kStallBoundMs; then the rest follows, so a
  // client without a stall limit gets the whole body in the end.
  bool stall = false;
  size_t stallAfter = 0;

  // Broken answers: the connection closes after cutAfter body bytes.
  bool cut = false;
  size_t cutAfter = 0;
  // The body goes out chunked, without a Content-Length.
  bool chunked = false;
  // When not 0: the body is that many 'x' bytes, made as they go out (body
  // is then not used), for answers too big to hold.
  unsigned long long fillerBytes = 0;

  static Reply Status(int status, std::string body = {});
  static Reply Redirect(int status, const std::string& location);
  static Reply Stalled(std::string body, size_t after);
  static Reply Cut(std::string body, size_t after);
};

constexpr int kStallBoundMs = 30000;

// What the server received.
struct Request {
  bool tls = false;
  std::string method;
  std::string target;  // as received, escapes included
  std::string path;    // decoded
  std::string query;   // as received: the part of target after '?'
  std::multimap<std::string, std::string> params;   // decoded query values
  std::multimap<std::string, std::string> headers;  // names as sent
  std::string Header(const std::string& name) const;  // name in any case; "" if absent
  std::string Param(const std::string& name) const;   // "" if absent
};

using Handler = std::function<Reply(const Request&)>;

// A fresh CA able to sign nothing this server uses: trusting it alone makes
// the server's certificate unknown.
std::string MakeUnrelatedCaPem();

// The names the server's certificate is made for.
constexpr const char* kLoopbackNames = "IP:127.0.0.1,DNS:localhost";

class Server {
 public:
  // Starts both listeners; check Running(). altNames: the certificate's
  // subject alternative names, in OpenSSL's "IP:...,DNS:..." form.
  explicit Server(const std::string& altNames = kLoopbackNames);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  bool Running() const;
  int HttpPort() const;
  int HttpsPort() const;
  // "http://127.0.0.1:<port>" + path, "https://<host>:<port>" + path.
  std::string HttpUrl(const std::string& path) const;
  std::string HttpsUrl(const std::string& path, const std::string& host = "127.0.0.1") const;
  // The CA that signed the server's certificate, PEM.
  const std::string& CaPem() const;

  // Answers for path (decoded, without the query), on both listeners: the
  // replies in order, the last one repeating.
  void SetRoute(const std::string& path, std::vector<Reply> replies);
  void SetRoute(const std::string& path, Reply reply);
  // An answer computed per request (e.g. a page table keyed by a parameter).
  void SetHandler(const std::string& path, Handler handler);
  // The answer for paths without a route; 404 unless set.
  void SetFallback(Reply reply);
  // The answer of the file's bytes, served from memory.
  void ServeBytes(const std::string& path, std::string bytes, const std::string& contentType);

  // Every request so far, in arrival order; with a path only those for it.
  std::vector<Request> Requests() const;
  std::vector<Request> Requests(const std::string& path) const;
  size_t RequestCount(const std::string& path) const;
  void ClearRequests();
  // Called with each request as it arrives (on a server thread).
  void OnRequest(std::function<void(const Request&)> observer);

  // True once a stalled body of path has reached its stall.
  bool HasStalled(const std::string& path) const;
  // Lets every stalled body go on.
  void ReleaseStalls();

  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// For tests: a running server, its CA written to a file and SSL_CERT_FILE
// pointing at it (and loopback kept away from any proxy) for the fixture's
// life; the previous values come back afterwards.
class Fixture {
 public:
  explicit Fixture(const std::string& altNames = kLoopbackNames);
  ~Fixture();
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;

  Server& server() { return m_server; }
  const std::string& CaFile() const { return m_caFile; }
  // Makes SSL_CERT_FILE name a CA that did not sign the server's
  // certificate (until the fixture ends or TrustServer()).
  void TrustUnrelatedCa();
  void TrustServer();

 private:
  void SetEnv(const char* name, const std::string& value);
  Server m_server;
  std::string m_dir;
  std::string m_caFile;
  std::string m_otherCaFile;
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> m_saved;
};

}  // namespace test_server
