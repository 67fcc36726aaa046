#pragma once
// The program's two blocking request operations over the HTTP library. Both
// run on worker threads and block them for the whole exchange, retries
// included. The class keeps nothing between calls.

#include <string>

class VeskReportModule {
 public:
  // GET with retries; on status 200 the body (decoded from UTF-8 into the
  // ANSI code page) replaces *body and the result is true. Otherwise false
  // after the last attempt, body untouched. Logs nothing.
  bool httpGet(const std::string& url, std::string& body, int retries, int timeoutA,
               int timeoutB);

  // One statistics request: url, then "?" and query when the query is not
  // empty. True when an attempt got status 200. Stops retrying once the
  // process is quitting.
  bool report(const std::string& url, const std::string& query, int retries);

  // Sends url + "?" + commonQuery + data through report() (thread 5) and
  // queues the request when that fails. Always true.
  bool sendReport(const std::string& url, const std::string& data,
                  const std::string& commonQuery);

  // One pass over the queue's JSON text as loaded at start (thread 5): every
  // GET request to the statistics endpoint is sent again and leaves the
  // queue when that succeeds; requests to any other address are dropped.
  // False when it stopped because the process is quitting.
  bool resendReports(const std::string& jsonText);

  // The User-Agent every request carries.
  static std::string userAgent();
};
