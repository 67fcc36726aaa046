/*
 * Runs HTTP GET requests through the HTTP library, each attempt on a fresh blocking object
 * carrying the JSON content type, the program's User-Agent and the time-outs, and ended by the
 * library once the process is quitting. httpGet retries until status 200 and converts the body
 * from UTF-8 to the ANSI code page. report builds its address once, checks the quitting flag
 * before each attempt and logs each failure that will be retried. The ReportSettings defaults are
 * defined here.
 */
#include "report_module/VeskReportModule.h"

#include "VeskScreenSaver/LogManager.h"
#include "VeskScreenSaver/Utils.h"
#include "platform/ihttp/ihttp.h"
#include "platform/text/textconv.h"
#include "report_module/ReportSettings.h"

// Defaults: three retries, so at most four attempts.
int ReportSettings::retryCount = 3;
int ReportSettings::timeoutA = 3000;
int ReportSettings::timeoutB = 3000;

namespace {

// Ends a transfer under way once the process is quitting, so that a server
// that never answers cannot hold a worker thread past the end of the run.
class QuitWatch : public IHttpCallback {
 public:
  void onProgress(unsigned, unsigned, unsigned, unsigned, unsigned, unsigned) override {}
  // The library polls this during a transfer; true ends it.
  bool isCancelled() override { return Utils::m_bExiting.load(); }
  void onResult(unsigned) override {}
};
QuitWatch g_quitWatch;

// A library object set up the same way for both operations.
IHttp* makeRequest(int timeoutA, int timeoutB) {
  IHttp* http = nullptr;
  if (!CreateInstance(&http, kHttpKindBlocking) || !http) return nullptr;
  http->setCallback(&g_quitWatch, 0);
  http->setHeader("Content-Type", "application/json");
  http->setHeader("User-Agent", VeskReportModule::userAgent());
  // timeoutB is used both for the request and for a stalled transfer.
  http->setTimeouts(timeoutA, timeoutB, timeoutB);
  return http;
}

}  // namespace

std::string VeskReportModule::userAgent() {
  Utils* utils = Utils::GetInstance();
  return utils->getOsName() + " ultotv-pcclient-" + utils->getVersion() + "_" +
         utils->getResVersion();
}

bool VeskReportModule::httpGet(const std::string& url, std::string& body, int retries,
                               int timeoutA, int timeoutB) {
  // Attempts follow each other at once; the callers log.
  for (;; --retries) {
    if (IHttp* http = makeRequest(timeoutA, timeoutB)) {
      std::string raw;
      http->get(&raw, url, 0, 0, 0, 0);
      const int status = http->getErrorCode();
      http->release();
      if (status == 200) {
        body = text::WideToAnsi(text::Utf8ToUtf16(raw));
        return true;
      }
    }
    if (retries < 1) return false;
  }
}

bool VeskReportModule::report(const std::string& url, const std::string& query, int retries) {
  const std::string address = query.empty() ? url : url + "?" + query;
  for (;; --retries) {
    // Checked before every attempt, so no retry starts after quitting.
    if (Utils::m_bExiting) return false;
    IHttp* http = makeRequest(ReportSettings::timeoutA, ReportSettings::timeoutB);
    if (!http) {
      if (retries < 1) return false;
      continue;
    }
    std::string answer;
    http->get(&answer, address, 0, 0, 0, 0);
    const int status = http->getErrorCode();
    if (status == 200) {
      http->release();
      return true;
    }
    if (retries < 1) {
      http->release();
      return false;
    }
    // The last failure is not logged here; it is left to the caller.
    logInfo(LogManager::instance(), __FILE__, "VeskReportModule::report", __LINE__,
            "report GetErrorCode=%s, reportData=%s", std::to_string(status).c_str(),
            address.c_str());
    http->release();
  }
}
