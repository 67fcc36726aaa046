#pragma once
// The HTTP client: one object serves one request or one download on the
// calling thread and is released afterwards. Objects on different threads
// share nothing and work at the same time.
//
// Rules every transfer follows:
// - Only http:// and https:// addresses; anything else (file://, ftp://, ...)
//   is refused before any connection is made.
// - Certificates and host names are always verified. The trusted CA bundle is
//   the system's, or the file named by the SSL_CERT_FILE environment variable
//   when it is set (tests trust a certificate made at test time that way).
// - Redirects are not followed: a 3xx answer is reported as it came.
// - Blanks, control characters and bytes outside ASCII in an address are sent
//   percent-encoded; existing %XX escapes are kept.
// - Header names and values holding CR or LF are dropped, never sent.

#include <chrono>
#include <string>

class IHttpCallback {
 public:
  // Progress of a download: (received low, received high, total low,
  // total high, 0, 0), the 64-bit byte counts split in 32-bit halves; total
  // is 0 while unknown.
  virtual void onProgress(unsigned int a, unsigned int b, unsigned int c, unsigned int d,
                          unsigned int e, unsigned int f) = 0;
  // Asked at least once a second during a transfer; true stops it, and the
  // call then fails.
  virtual bool isCancelled() = 0;
  // Once at the end of a download: 1 when the file was written, else 0.
  virtual void onResult(unsigned int result) = 0;

 protected:
  ~IHttpCallback() = default;
};

class IHttp {
 public:
  // The callback of later downloads (may be null). flags: reserved, pass 0.
  virtual void setCallback(IHttpCallback* callback, int flags) = 0;

  // Blocking GET of url (UTF-16) into path (UTF-16). The answer is written to
  // a temporary file beside path and renamed onto path only when a 2xx
  // answer with a body (not empty) arrived complete; true then. Otherwise false, and neither the
  // temporary file nor a new file at path remains (a file that was at path
  // before is left as it was). A download ends when the callback cancels,
  // when nothing arrives for the stall limit, or when the file would exceed
  // kMaxDownloadBytes; it has no overall time limit.
  virtual bool downloadFile(const std::u16string& url, const std::u16string& path) = 0;

  // Destroys the object. Call once after every use.
  virtual void release() = 0;

  // The HTTP status of the last request when its answer arrived complete;
  // 0 when there was none: refused address, connection or TLS failure,
  // time-out, cancel, an answer over the size limit, a cut-off body.
  virtual int getErrorCode() = 0;

  // Adds a request header (a second call with the same name replaces it).
  virtual void setHeader(const std::string& name, const std::string& value) = 0;

  // Blocking GET. On a complete answer *body receives the raw answer bytes
  // whatever the status, and the result is true; otherwise *body is emptied
  // and the result is false. Success of the request is judged by
  // getErrorCode(). The four reserved values must be 0; other values are
  // refused (false, status 0). A body over kMaxBodyBytes fails.
  virtual bool get(std::string* body, const std::string& url, int reserved1, int reserved2,
                   int reserved3, int reserved4) = 0;

  // Time-outs in milliseconds (callers pass (a, b, b)); values <= 0 keep the
  // default.
  //   connectMs: limit for making the connection (name lookup, TCP, TLS);
  //              default 10000.
  //   requestMs: upper bound of a whole get(), connection included;
  //              default 30000. Downloads have no overall bound.
  //   stallMs:   a get or download that receives nothing for this long ends;
  //              default 20000.
  virtual void setTimeouts(int connectMs, int requestMs, int stallMs) = 0;

  static constexpr long long kMaxBodyBytes = 8LL * 1024 * 1024;
  static constexpr long long kMaxDownloadBytes = 1024LL * 1024 * 1024;

 protected:
  ~IHttp() = default;
};

// The one kind of client: a blocking client working on the calling thread.
constexpr int kHttpKindBlocking = 2;

// Makes a new client into *out. kind must be kHttpKindBlocking (2); any other
// kind, or a null out, gives false and no object (nothing to release).
bool CreateInstance(IHttp** out, int kind);

namespace ihttp {

// Loading the HTTP module maps libcurl and its dependencies, and while a
// thread loads it no other thread of the process can start a thread or load
// a library. A program that starts up may hold the load back: until
// ReleaseModuleLoad, or `longest` from now at the latest, a first
// CreateInstance waits (clients made once the module is in are not held).
void HoldModuleLoad(std::chrono::milliseconds longest);
// Lets a held load go on; does nothing when nothing is held. Any thread.
void ReleaseModuleLoad();

}  // namespace ihttp
