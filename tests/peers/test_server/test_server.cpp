/*
 * Runs a loopback HTTP and HTTPS server pair for tests, with certificates made fresh when it is
 * built: an EC P-256 CA and a server certificate that it signs. Every request on either listener
 * is recorded and shown to an optional observer. It is then answered by its exact path's route,
 * which is either a handler or a list of scripted replies taken in order with the last one
 * repeating, or else by the fallback. A reply can stall, be cut, be chunked, be delayed or stream
 * filler, and stalls wait on one condition variable that ReleaseStalls or Stop ends. Fixture wraps
 * a Server with a temporary folder of CA files and environment variables that it restores when
 * destroyed.
 */
#include "tests/peers/test_server/test_server.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <httplib.h>

namespace test_server {

namespace {

// ---- certificates made at start -------------------------------------------

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* x) const { X509_free(x); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

// The context names both issuer and subject, which the key identifier values "hash" and
// "keyid:always" need. The extension is freed here whether or not adding it worked.
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate for key, signed by issuerKey (issuer null: self-signed).
CertPtr MakeCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                 bool ca, long serial, const std::string& altNames = {}) {
  CertPtr cert(X509_new());
  if (!cert) return nullptr;
  X509* x = cert.get();
  // Version value 2 means X.509 v3, which extensions require.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  // Valid from an hour ago to a week ahead, so small clock differences do not make a check fail.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 7L * 24 * 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Loopback test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // With no issuer, the certificate names itself as issuer and is self-signed.
  X509* signer = issuer != nullptr ? issuer : x;
  X509_set_issuer_name(x, X509_get_subject_name(signer));
  bool ok = AddExtension(x, signer, NID_subject_key_identifier, "hash");
  if (ca) {
    ok = ok && AddExtension(x, signer, NID_basic_constraints, "critical,CA:TRUE") &&
         AddExtension(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // Only the leaf gets an authority key identifier linking it to the CA, server-auth usage, and
    // the subject alternative names from altNames that a TLS client matches the host against.
    ok = ok && AddExtension(x, signer, NID_authority_key_identifier, "keyid:always") &&
         AddExtension(x, signer, NID_basic_constraints, "critical,CA:FALSE") &&
         AddExtension(x, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
         AddExtension(x, signer, NID_ext_key_usage, "serverAuth") &&
         AddExtension(x, signer, NID_subject_alt_name, altNames.c_str());
  }
  // Signed with issuerKey, or with the certificate's own key when it is self-signed.
  if (!ok || X509_sign(x, issuerKey != nullptr ? issuerKey : key, EVP_sha256()) <= 0) {
    return nullptr;
  }
  return cert;
}

// Returns null when key generation fails; every caller checks for it.
KeyPtr MakeKey() { return KeyPtr(EVP_EC_gen("P-256")); }

std::string CertPem(X509* cert) {
  std::string out;
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return out;
  if (PEM_write_bio_X509(bio, cert) == 1) {
    char* data = nullptr;
    // The data pointer refers to the BIO's own buffer, so it is copied before BIO_free.
    long n = BIO_get_mem_data(bio, &data);
    if (n > 0) out.assign(data, static_cast<size_t>(n));
  }
  BIO_free(bio);
  return out;
}

// A single counter for the process, so every certificate made here gets a distinct serial, even
// across several Servers.
std::atomic<long> g_serial{1};

// ---- scripted answers ------------------------------------------------------

struct Route {
  // next is the index of the next scripted reply. It stops at the reply count, so the last reply
  // repeats. When handler is set, Serve uses it instead.
  std::vector<Reply> replies;
  size_t next = 0;
  Handler handler;
};

// HTTP header names match case-insensitively.
bool EqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

Reply Reply::Status(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply Reply::Redirect(int status, const std::string& location) {
  Reply r;
  r.status = status;
  r.body = "moved";
  r.headers.emplace_back("Location", location);
  return r;
}

Reply Reply::Stalled(std::string body, size_t after) {
  Reply r;
  r.body = std::move(body);
  r.stall = true;
  // Clamped so the stall point never lies past the end of the body.
  r.stallAfter = std::min(after, r.body.size());
  return r;
}

Reply Reply::Cut(std::string body, size_t after) {
  Reply r;
  r.body = std::move(body);
  r.cut = true;
  // Clamped the same way, so a cut point beyond the body means the whole body is sent first.
  r.cutAfter = std::min(after, r.body.size());
  return r;
}

std::string Request::Header(const std::string& name) const {
  for (const auto& h : headers) {
    // When a name appears more than once, the first match wins.
    if (EqualNoCase(h.first, name)) return h.second;
  }
  return {};
}

std::string Request::Param(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

// A CA that signed nothing here, for tests that need certificate verification to fail.
std::string MakeUnrelatedCaPem() {
  KeyPtr key = MakeKey();
  if (!key) return {};
  CertPtr ca = MakeCert(key.get(), "Unrelated test CA", nullptr, nullptr, true, g_serial++);
  return ca ? CertPem(ca.get()) : std::string();
}

struct Server::Impl {
  KeyPtr caKey, serverKey;
  CertPtr caCert, serverCert;
  std::string caPem;
  std::unique_ptr<httplib::Server> http;
  std::unique_ptr<httplib::SSLServer> https;
  std::thread httpThread, httpsThread;
  int httpPort = -1, httpsPort = -1;
  bool up = false;

  mutable std::mutex mutex;
  std::condition_variable stallCv;
  bool released = false;
  bool stopping = false;
  std::map<std::string, Route> routes;
  // Unrouted paths get 404 unless SetFallback replaces it.
  Reply fallback = Reply::Status(404, "not found");
  std::vector<Request> requests;
  // Paths whose reply has reached its stall point. Entries stay after a release, so HasStalled
  // remains true.
  std::set<std::string> stalledPaths;
  std::function<void(const Request&)> observer;

  void Serve(const httplib::Request& in, httplib::Response& out, bool tls);
  void SendBody(const Reply& reply, const std::string& path, httplib::Response& out);
  void Setup(httplib::Server& server, bool tls);
};

void Server::Impl::Setup(httplib::Server& server, bool tls) {
  // One request per connection, so that stopping never waits on an idle one.
  server.set_keep_alive_max_count(1);
  // Five-second read and write timeouts bound how long a listener thread spends on one slow peer.
  server.set_read_timeout(5, 0);
  server.set_write_timeout(5, 0);
  auto handler = [this, tls](const httplib::Request& in, httplib::Response& out) {
    Serve(in, out, tls);
  };
  // The pattern ".*" sends every GET and POST to Serve, which does its own routing by exact path.
  server.Get(".*", handler);
  server.Post(".*", handler);
}

void Server::Impl::Serve(const httplib::Request& in, httplib::Response& out, bool tls) {
  Request rec;
  rec.tls = tls;
  rec.method = in.method;
  rec.target = in.target;
  rec.path = in.path;
  size_t q = in.target.find('?');
  // query keeps the raw, undecoded text after '?', alongside the parsed params.
  if (q != std::string::npos) rec.query = in.target.substr(q + 1);
  for (const auto& p : in.params) rec.params.emplace(p.first, p.second);
  for (const auto& h : in.headers) rec.headers.emplace(h.first, h.second);

  Reply reply;
  Handler handler;
  std::function<void(const Request&)> observe;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Recorded before it is answered, so Requests shows a request even while its reply is stalled.
    requests.push_back(rec);
    observe = observer;
    auto it = routes.find(rec.path);
    if (it == routes.end()) {
      reply = fallback;
    } else if (it->second.handler) {
      handler = it->second.handler;
    } else if (!it->second.replies.empty()) {
      Route& route = it->second;
      // With replies A and B and next at 0, three requests get A, B, B, and next stays at 2. A
      // route with neither a handler nor replies answers with a default Reply.
      reply = route.replies[std::min(route.next, route.replies.size() - 1)];
      if (route.next < route.replies.size()) ++route.next;
    }
  }
  // The observer and the handler run outside the lock, so either may call back into the Server.
  if (observe) observe(rec);
  if (handler) reply = handler(rec);
  SendBody(reply, rec.path, out);
}

void Server::Impl::SendBody(const Reply& reply, const std::string& path,
                            httplib::Response& out) {
  out.status = reply.status;
  for (const auto& h : reply.headers) out.set_header(h.first, h.second);
  // A plain reply goes out in one piece; every other kind streams through a content provider.
  if (!reply.stall && !reply.cut && !reply.chunked && reply.chunkBytes == 0 &&
      reply.fillerBytes == 0) {
    out.set_content(reply.body, reply.contentType);
    return;
  }
  bool filler = reply.fillerBytes != 0;
  // The body is shared because the provider's copies outlive this call. Filler replies keep no
  // body, and every piece comes from kFiller instead.
  auto body = std::make_shared<std::string>(filler ? std::string() : reply.body);
  static const std::string kFiller(64 * 1024, 'x');
  // With fillerBytes 200000 and chunkBytes 0, total is 200000 and chunk is capped to 65536. The
  // pieces are then 65536, 65536, 65536 and 3392.
  size_t total = reply.fillerBytes != 0 ? static_cast<size_t>(reply.fillerBytes) : body->size();
  size_t chunk = reply.chunkBytes == 0 ? total : reply.chunkBytes;
  if (reply.fillerBytes != 0) chunk = std::min(chunk, kFiller.size());
  // The delay before each piece is held between 0 and 2000 ms.
  int delayMs = std::clamp(reply.chunkDelayMs, 0, 2000);
  // The next boundary a piece may not cross: the stall or the cut.
  bool stall = reply.stall, cut = reply.cut;
  size_t stallAt = reply.stallAfter, cutAt = reply.cutAfter;
  auto provide = [this, body, filler, total, chunk, delayMs, stall, stallAt, cut, cutAt, path](
                     size_t offset, httplib::DataSink& sink) {
    // Exactly cutAt bytes have reached the client by the time this refuses to go on.
    if (cut && offset >= cutAt) return false;  // drops the connection
    if (stall && offset == stallAt) {
      std::unique_lock<std::mutex> lock(mutex);
      stalledPaths.insert(path);
      // Waits at most kStallBoundMs and ends early on ReleaseStalls or Stop. released is never
      // cleared, so stalls reached after a release pass straight through.
      stallCv.wait_for(lock, std::chrono::milliseconds(kStallBoundMs),
                       [this] { return released || stopping; });
    } else if (offset > 0 && delayMs > 0) {
      std::unique_lock<std::mutex> lock(mutex);
      // Every piece except the first waits the delay first, and Stop cuts the wait short.
      stallCv.wait_for(lock, std::chrono::milliseconds(delayMs), [this] { return stopping; });
    }
    // Each piece holds at most chunk bytes, and at least one. It is trimmed at the stall and cut
    // points, so a stall starts with exactly stallAt bytes sent.
    size_t n = std::min(total - offset, std::max<size_t>(chunk, 1));
    if (stall && offset < stallAt) n = std::min(n, stallAt - offset);
    if (cut && offset < cutAt) n = std::min(n, cutAt - offset);
    // Filler pieces always start at the beginning of kFiller, which is why chunk was capped to its
    // size.
    const char* data = filler ? kFiller.data() : body->data() + offset;
    return sink.write(data, n);
  };
  if (reply.chunked) {
    out.set_chunked_content_provider(reply.contentType,
                                     [total, provide](size_t offset, httplib::DataSink& sink) {
                                       // In chunked mode the stream ends once offset reaches
                                       // total; sink.done() sends the final empty chunk.
                                       if (offset >= total) {
                                         sink.done();
                                         return true;
                                       }
                                       return provide(offset, sink);
                                     });
  } else {
    // Without chunking, the announced length is total, so a cut response arrives shorter than
    // announced.
    out.set_content_provider(total, reply.contentType,
                             [provide](size_t offset, size_t, httplib::DataSink& sink) {
                               return provide(offset, sink);
                             });
  }
}

Server::Server(const std::string& altNames) : m_impl(std::make_unique<Impl>()) {
  // A client that hangs up mid-answer must not end the test process.
  signal(SIGPIPE, SIG_IGN);
  Impl& d = *m_impl;
  d.caKey = MakeKey();
  d.serverKey = MakeKey();
  // Each failure below returns with up still false, which Running() then reports.
  if (!d.caKey || !d.serverKey) return;
  d.caCert = MakeCert(d.caKey.get(), "Loopback test CA", nullptr, nullptr, true, g_serial++);
  if (!d.caCert) return;
  d.serverCert =
      MakeCert(d.serverKey.get(), "Loopback test server", d.caCert.get(), d.caKey.get(), false, g_serial++,
               altNames);
  if (!d.serverCert) return;
  d.caPem = CertPem(d.caCert.get());

  d.http = std::make_unique<httplib::Server>();
  // The TLS listener uses the certificate and key made above, held in memory with no files
  // involved.
  d.https = std::make_unique<httplib::SSLServer>(d.serverCert.get(), d.serverKey.get());
  if (!d.https->is_valid()) return;
  d.Setup(*d.http, false);
  d.Setup(*d.https, true);
  // Each listener takes a free port on 127.0.0.1. A result that is not positive means binding
  // failed.
  d.httpPort = d.http->bind_to_any_port("127.0.0.1");
  d.httpsPort = d.https->bind_to_any_port("127.0.0.1");
  if (d.httpPort <= 0 || d.httpsPort <= 0) return;
  // d is the heap-held Impl, and Stop joins these threads before it could go away.
  d.httpThread = std::thread([&d] { d.http->listen_after_bind(); });
  d.httpsThread = std::thread([&d] { d.https->listen_after_bind(); });
  // Stop() only reaches a listener whose accept loop runs, so wait for both
  // (bounded: a listener that never comes up leaves Running() false).
  for (int i = 0; i < 500 && !(d.http->is_running() && d.https->is_running()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  d.up = d.http->is_running() && d.https->is_running();
}

Server::~Server() { Stop(); }

bool Server::Running() const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  // Reports false after Stop even when both listeners had started.
  return m_impl->up && !m_impl->stopping;
}
int Server::HttpPort() const { return m_impl->httpPort; }
int Server::HttpsPort() const { return m_impl->httpsPort; }

std::string Server::HttpUrl(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(m_impl->httpPort) + path;
}

std::string Server::HttpsUrl(const std::string& path, const std::string& host) const {
  // host lets a URL name this listener by something other than the IP; TLS checks then pass only
  // if the certificate's alternative names cover that host.
  return "https://" + host + ":" + std::to_string(m_impl->httpsPort) + path;
}

const std::string& Server::CaPem() const { return m_impl->caPem; }

void Server::SetRoute(const std::string& path, std::vector<Reply> replies) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  // operator[] creates the route when it is new. Setting replies restarts the sequence at the
  // first reply and drops any handler.
  Route& r = m_impl->routes[path];
  r.replies = std::move(replies);
  r.next = 0;
  r.handler = nullptr;
}

void Server::SetRoute(const std::string& path, Reply reply) {
  SetRoute(path, std::vector<Reply>{std::move(reply)});
}

void Server::SetHandler(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  Route& r = m_impl->routes[path];
  r.replies.clear();
  // Clearing the replies means clearing the handler later leaves a route that answers with a
  // default Reply.
  r.handler = std::move(handler);
}

void Server::SetFallback(Reply reply) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  m_impl->fallback = std::move(reply);
}

void Server::ServeBytes(const std::string& path, std::string bytes,
                        const std::string& contentType) {
  // A single reply with status 200, repeated for every request to the path.
  Reply r = Reply::Status(200, std::move(bytes));
  r.contentType = contentType;
  SetRoute(path, std::move(r));
}

std::vector<Request> Server::Requests() const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  return m_impl->requests;
}

std::vector<Request> Server::Requests(const std::string& path) const {
  std::vector<Request> out;
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  for (const auto& r : m_impl->requests) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

// Counts by copying the matching records.
size_t Server::RequestCount(const std::string& path) const { return Requests(path).size(); }

void Server::ClearRequests() {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  // Clears only the records; routes and their positions in their reply lists stay as they are.
  m_impl->requests.clear();
}

void Server::OnRequest(std::function<void(const Request&)> observer) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  m_impl->observer = std::move(observer);
}

bool Server::HasStalled(const std::string& path) const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  return m_impl->stalledPaths.count(path) != 0;
}

void Server::ReleaseStalls() {
  {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->released = true;
  }
  // Wakes providers already waiting; released stays set for later stalls.
  m_impl->stallCv.notify_all();
}

void Server::Stop() {
  Impl& d = *m_impl;
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    // stopping is set first, so stall and delay waits return and the listener threads can finish
    // before the joins.
    d.stopping = true;
  }
  d.stallCv.notify_all();
  if (d.http) d.http->stop();
  if (d.https) d.https->stop();
  if (d.httpThread.joinable()) d.httpThread.join();
  if (d.httpsThread.joinable()) d.httpsThread.join();
}

// ---- fixture ---------------------------------------------------------------

namespace {

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

Fixture::Fixture(const std::string& altNames) : m_server(altNames) {
  std::error_code ec;
  // temp_directory_path reports failure through ec, and an empty result falls back to /tmp.
  std::string base = std::filesystem::temp_directory_path(ec).string();
  if (base.empty()) base = "/tmp";
  std::string templ = base + "/vesk-test-server-XXXXXX";
  // mkdtemp replaces XXXXXX in place and creates the folder with owner-only access.
  if (mkdtemp(templ.data()) != nullptr) m_dir = templ;
  m_caFile = m_dir + "/ca.pem";
  m_otherCaFile = m_dir + "/unrelated-ca.pem";
  WriteText(m_caFile, m_server.CaPem());
  WriteText(m_otherCaFile, MakeUnrelatedCaPem());
  // SSL_CERT_FILE is the file OpenSSL's default verify paths read, so clients that use them trust
  // the loopback CA.
  SetEnv("SSL_CERT_FILE", m_caFile);
  // Both spellings are set, so a proxy configured in the environment never takes the loopback
  // requests.
  SetEnv("NO_PROXY", "127.0.0.1,localhost");
  SetEnv("no_proxy", "127.0.0.1,localhost");
}

Fixture::~Fixture() {
  m_server.Stop();
  // Each name was saved only once, at its first SetEnv, so restoring brings back the value it had
  // before the Fixture.
  for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
    if (it->second.first) {
      setenv(it->first.c_str(), it->second.second.c_str(), 1);
    } else {
      unsetenv(it->first.c_str());
    }
  }
  if (!m_dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }
}

void Fixture::SetEnv(const char* name, const std::string& value) {
  bool known = false;
  // Only the first call for a name saves the old value; later calls would otherwise save a value
  // this Fixture set itself.
  for (const auto& s : m_saved) known = known || s.first == name;
  if (!known) {
    const char* old = getenv(name);
    m_saved.emplace_back(name, std::make_pair(old != nullptr, old != nullptr ? old : ""));
  }
  setenv(name, value.c_str(), 1);
}

// Only the file that SSL_CERT_FILE names changes; the value saved first is still what the
// destructor restores.
void Fixture::TrustUnrelatedCa() { SetEnv("SSL_CERT_FILE", m_otherCaFile); }
void Fixture::TrustServer() { SetEnv("SSL_CERT_FILE", m_caFile); }

}  // namespace test_server
