#pragma once
// Retry and time-out values of the statistics sender. Written on thread 0
// during start-up, before any report is posted, and only read afterwards.

struct ReportSettings {
  static int retryCount;  // further attempts after the first
  static int timeoutA;    // milliseconds: connecting
  static int timeoutB;    // milliseconds: the request, and a stalled transfer
};
