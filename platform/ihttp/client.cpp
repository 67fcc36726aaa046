// The client itself, on libcurl; built into the module (module.h).

#include "platform/ihttp/module.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/text/textconv.h"

namespace {

using Clock = std::chrono::steady_clock;

// Defaults in milliseconds; setTimeouts replaces each one only with a positive value.
constexpr int kDefaultConnectMs = 10000;
constexpr int kDefaultRequestMs = 30000;
constexpr int kDefaultStallMs = 20000;

void GlobalInit() {
  static std::once_flag once;
  // call_once makes the first get or download run curl_global_init exactly once, even when several
  // threads start together.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// True for an address whose scheme is http or https (in any case).
bool HasWebScheme(const std::string& url) {
  size_t colon = url.find("://");
  if (colon == std::string::npos) return false;
  std::string scheme = url.substr(0, colon);
  return text::EqualsNoCase(scheme, "http") || text::EqualsNoCase(scheme, "https");
}

// Percent-encodes the bytes an address may not carry as they are: blanks,
// control characters, DEL and everything outside ASCII. Other characters,
// existing escapes included, pass unchanged.
std::string EncodeUrl(const std::string& url) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (char ch : url) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Example: a blank becomes %20 and the byte 0xC3 becomes %C3. '%' itself is kept, so an
    // address that is already escaped is not escaped twice.
    if (c <= 0x20 || c >= 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += ch;
    }
  }
  return out;
}

bool HasLineBreak(const std::string& s) {
  return s.find('\r') != std::string::npos || s.find('\n') != std::string::npos;
}

// A blocking client whose headers, timeouts, callback and last status live in the object; each get
// or downloadFile builds a fresh curl handle through Perform.
class HttpClient final : public IHttp {
 public:
  HttpClient() = default;
  ~HttpClient() = default;

  void setCallback(IHttpCallback* callback, int /*flags*/) override { m_callback = callback; }
  bool downloadFile(const std::u16string& url, const std::u16string& path) override;
  void release() override { delete this; }
  // The HTTP code of the last finished answer, or 0 when the last call was refused, failed or was
  // stopped.
  int getErrorCode() override { return m_status; }
  void setHeader(const std::string& name, const std::string& value) override;
  bool get(std::string* body, const std::string& url, int reserved1, int reserved2,
           int reserved3, int reserved4) override;
  void setTimeouts(int connectMs, int requestMs, int stallMs) override {
    if (connectMs > 0) m_connectMs = connectMs;
    if (requestMs > 0) m_requestMs = requestMs;
    if (stallMs > 0) m_stallMs = stallMs;
  }

 private:
  // One transfer's state, seen by libcurl's callbacks.
  struct Transfer {
    HttpClient* self = nullptr;
    CURL* curl = nullptr;
    bool download = false;
    std::string* body = nullptr;  // get: the answer's bytes
    int fd = -1;                  // download: the temporary file
    // Counts every byte passed to OnWrite, whether kept or not, against limit.
    long long received = 0;
    long long limit = 0;
    bool overLimit = false;
    bool writeFailed = false;
    bool cancelled = false;
    bool stalled = false;
    // Bytes moved at the last progress call; it starts at -1, so the first call always counts as
    // activity.
    curl_off_t lastNow = -1;
    Clock::time_point lastActivity;
  };

  static size_t OnWrite(char* data, size_t size, size_t count, void* user);
  static int OnProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                        curl_off_t ulnow);
  // Runs the transfer; returns the status of a complete answer or 0.
  int Perform(const std::string& url, Transfer& t, bool boundWhole);

  IHttpCallback* m_callback = nullptr;
  std::vector<std::pair<std::string, std::string>> m_headers;
  int m_status = 0;
  int m_connectMs = kDefaultConnectMs;
  int m_requestMs = kDefaultRequestMs;
  int m_stallMs = kDefaultStallMs;
};

void HttpClient::setHeader(const std::string& name, const std::string& value) {
  // Empty names, names holding ':', and any line break in name or value are dropped silently,
  // since they would end the header line early. A name already set, in any letter case, has its
  // value replaced in place.
  if (name.empty() || HasLineBreak(name) || HasLineBreak(value) ||
      name.find(':') != std::string::npos) {
    return;
  }
  for (auto& h : m_headers) {
    if (text::EqualsNoCase(h.first, name)) {
      h.second = value;
      return;
    }
  }
  m_headers.emplace_back(name, value);
}

size_t HttpClient::OnWrite(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // Checked before appending, so the total never passes limit. Returning fewer bytes than given
  // makes libcurl end the transfer with a write error.
  if (t->received + static_cast<long long>(n) > t->limit) {
    t->overLimit = true;
    return 0;  // stops the transfer
  }
  t->received += static_cast<long long>(n);
  if (!t->download) {
    t->body->append(data, n);
    return n;
  }
  // A download writes only a 2xx answer to the file; the code is read again for each chunk.
  long code = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200 || code > 299) {
    // A failure's answer is read to its end but not kept.
    if (t->received > IHttp::kMaxBodyBytes) {
      t->overLimit = true;
      return 0;
    }
    return n;
  }
  size_t done = 0;
  // Loops because write may take only part of the chunk; EINTR retries.
  while (done < n) {
    ssize_t w = ::write(t->fd, data + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      t->writeFailed = true;
      return 0;
    }
    done += static_cast<size_t>(w);
  }
  return n;
}

int HttpClient::OnProgress(void* user, curl_off_t dltotal, curl_off_t dlnow,
                           curl_off_t /*ultotal*/, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  HttpClient* self = t->self;
  Clock::time_point now = Clock::now();
  // Activity is any change in the sum of bytes down and up. When the sum stays the same for
  // m_stallMs, returning nonzero makes libcurl abort the transfer.
  curl_off_t moved = dlnow + ulnow;
  if (moved != t->lastNow) {
    t->lastNow = moved;
    t->lastActivity = now;
  } else if (now - t->lastActivity >= std::chrono::milliseconds(self->m_stallMs)) {
    t->stalled = true;
    return 1;
  }
  if (self->m_callback != nullptr) {
    if (t->download) {
      // The 64-bit counts go to the callback as low and high 32-bit halves: 5000000000 bytes gives
      // low 705032704 and high 1.
      auto got = static_cast<unsigned long long>(dlnow);
      auto total = static_cast<unsigned long long>(dltotal);
      self->m_callback->onProgress(static_cast<unsigned int>(got),
                                   static_cast<unsigned int>(got >> 32),
                                   static_cast<unsigned int>(total),
                                   static_cast<unsigned int>(total >> 32), 0, 0);
    }
    if (self->m_callback->isCancelled()) {
      t->cancelled = true;
      return 1;
    }
  }
  return 0;
}

int HttpClient::Perform(const std::string& url, Transfer& t, bool boundWhole) {
  // Both checks come before a handle is made, so a request that is already cancelled never
  // connects.
  if (!HasWebScheme(url)) return 0;
  if (m_callback != nullptr && m_callback->isCancelled()) return 0;

  CURL* curl = curl_easy_init();
  if (curl == nullptr) return 0;
  t.self = this;
  t.curl = curl;
  t.lastActivity = Clock::now();

  std::string address = EncodeUrl(url);
  curl_slist* headers = nullptr;
  for (const auto& h : m_headers) {
    // An empty value is sent as "Name;", the form libcurl needs to send a header with no value.
    std::string line = h.first + (h.second.empty() ? ";" : ": " + h.second);
    curl_slist* next = curl_slist_append(headers, line.c_str());
    // A failed append keeps the list built so far.
    if (next != nullptr) headers = next;
  }

  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  // Only http and https are allowed, and redirects are not followed, so a 3xx comes back as the
  // status. NOSIGNAL keeps libcurl's timeouts off signals while several threads run transfers.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075700
  // A request cancelled (or out of time) while the system's resolver still
  // waits on a name server that does not answer leaves that lookup to end
  // by itself, instead of waiting for it (5 s and more a try).
  curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
#endif
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  const char* caFile = std::getenv("SSL_CERT_FILE");
  // When SSL_CERT_FILE is set, it names the certificate bundle in place of libcurl's default.
  if (caFile != nullptr && *caFile != '\0') curl_easy_setopt(curl, CURLOPT_CAINFO, caFile);
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  if (headers != nullptr) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_connectMs));
  // Only get bounds the whole request. A download is held by the connect timeout, the stall check
  // and its size limit, so a large file on a slow but live link is not cut off.
  if (boundWhole) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(m_requestMs));
  // Refuses early an answer whose announced length is over the limit; OnWrite still counts the
  // bytes as they arrive.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.limit));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &HttpClient::OnWrite);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &HttpClient::OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);

  CURLcode rc = curl_easy_perform(curl);
  long code = 0;
  // The code is read before cleanup frees the handle. Any flag set by a callback turns the result
  // into 0.
  if (rc == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  if (rc != CURLE_OK || t.overLimit || t.writeFailed || t.cancelled || t.stalled) return 0;
  return static_cast<int>(code);
}

bool HttpClient::get(std::string* body, const std::string& url, int reserved1, int reserved2,
                     int reserved3, int reserved4) {
  m_status = 0;
  if (body == nullptr) return false;
  body->clear();
  // m_status is reset first so that a refused call leaves 0 for getErrorCode.
  if (reserved1 != 0 || reserved2 != 0 || reserved3 != 0 || reserved4 != 0) return false;
  GlobalInit();
  Transfer t;
  t.body = body;
  t.limit = kMaxBodyBytes;
  m_status = Perform(url, t, true);
  // A failed or stopped get leaves body empty rather than holding the part received.
  if (m_status == 0) body->clear();
  return m_status != 0;
}

bool HttpClient::downloadFile(const std::u16string& url, const std::u16string& path) {
  m_status = 0;
  bool ok = false;
  std::string target = text::Utf16ToUtf8(path);
  std::string address = text::Utf16ToUtf8(url);
  if (!target.empty() && !address.empty() && HasWebScheme(address)) {
    GlobalInit();
    // Beside the target, so that the final rename stays on one file system;
    // named with this process's id, so that one left by a kill can be told
    // from one being written.
    std::string temp = target + ".part-" + std::to_string(::getpid()) + "-XXXXXX";
    // mkostemp fills in XXXXXX and creates the file exclusively; fchmod then widens its mode to
    // 0644.
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd >= 0) {
      ::fchmod(fd, 0644);
      Transfer t;
      t.download = true;
      t.fd = fd;
      t.limit = kMaxDownloadBytes;
      m_status = Perform(address, t, false);
      // The close result counts, since a late write error would leave the file short.
      bool closed = ::close(fd) == 0;
      // An answer without a body (204, or a length of 0) is no file.
      ok = closed && m_status >= 200 && m_status <= 299 && t.received > 0 &&
           std::rename(temp.c_str(), target.c_str()) == 0;
      if (!ok) ::unlink(temp.c_str());
    }
  }
  // onResult is called after every download, refused ones included.
  if (m_callback != nullptr) m_callback->onResult(ok ? 1 : 0);
  return ok;
}

}  // namespace

namespace ihttp {
IHttp* NewClient() { return new HttpClient(); }
}  // namespace ihttp
