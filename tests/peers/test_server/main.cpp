// The loopback server as a program, for trying the screensaver by hand:
//   test_server [--seconds N] [--ca-out FILE] [--fallback CODE]
//               [--serve PATH=FILE]... [--serve-json PATH=FILE]...
//               [--status PATH=CODE]...
// --serve-json serves a JSON file with every "{base}" in it replaced by the
// server's own "https://127.0.0.1:<port>", so a list can name its files.
// Prints its two ports, then one line per request; ends after N seconds
// (default 300, at most 3600) or on SIGINT/SIGTERM.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tests/peers/test_server/test_server.h"

namespace {

// Set by the signal handler; the wait loop at the end checks it every 100 ms.
std::atomic<bool> g_quit{false};

void OnSignal(int) { g_quit = true; }

// Splits at the first '=', so "/a=b=c" gives path "/a" and value "b=c". It refuses an argument
// with no '=', a leading '=', or one that does not begin with '/'.
bool SplitAt(const std::string& arg, std::string& path, std::string& value) {
  size_t eq = arg.find('=');
  if (eq == std::string::npos || eq == 0 || arg[0] != '/') return false;
  path = arg.substr(0, eq);
  value = arg.substr(eq + 1);
  return true;
}

// Accepts only a whole decimal number from 0 to 100000. Inputs such as "12x", "" or "-1" give
// fallback.
int ToInt(const std::string& text, int fallback) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || v < 0 || v > 100000) return fallback;
  return static_cast<int>(v);
}

int Usage() {
  std::fprintf(stderr,
               "usage: test_server [--seconds N] [--ca-out FILE] [--fallback CODE]\n"
               "                   [--serve /PATH=FILE]... [--serve-json /PATH=FILE]...\n"
               "                   [--status /PATH=CODE]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // The server starts before the options are read, so --serve-json can already use its HTTPS port.
  test_server::Server server;
  if (!server.Running()) {
    std::fprintf(stderr, "test_server: could not start the listeners\n");
    return 1;
  }
  int seconds = 300;
  std::string caOut;
  // Unrouted paths answer 200 with "{}" unless --fallback replaces this with a bare status and an
  // empty body.
  server.SetFallback(test_server::Reply::Status(200, "{}"));
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Every option takes a value, so an option left last without one prints the usage.
    if (i + 1 >= argc) return Usage();
    std::string value = argv[++i];
    std::string path, rest;
    if (arg == "--seconds") {
      // A bad number gives the default of 300, and the cap limits a run to one hour.
      seconds = std::min(ToInt(value, 300), 3600);
    } else if (arg == "--ca-out") {
      caOut = value;
    } else if (arg == "--fallback") {
      server.SetFallback(test_server::Reply::Status(ToInt(value, 200)));
    } else if (arg == "--serve" && SplitAt(value, path, rest)) {
      std::ifstream in(rest, std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "test_server: cannot read %s\n", rest.c_str());
        return 1;
      }
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      server.ServeBytes(path, std::move(bytes), "application/octet-stream");
    } else if (arg == "--serve-json" && SplitAt(value, path, rest)) {
      std::ifstream in(rest, std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "test_server: cannot read %s\n", rest.c_str());
        return 1;
      }
      std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const std::string base = server.HttpsUrl("");
      for (size_t at = body.find("{base}"); at != std::string::npos;
           at = body.find("{base}", at + base.size())) {
        body.replace(at, 6, base);
      }
      server.ServeBytes(path, std::move(body), "application/json");
    } else if (arg == "--status" && SplitAt(value, path, rest)) {
      // A code that does not parse gives 500.
      server.SetRoute(path, test_server::Reply::Status(ToInt(rest, 500)));
    } else {
      return Usage();
    }
  }
  if (!caOut.empty()) {
    // The CA file is written before the ports line, so a script that waits for that line can use
    // the file right away.
    std::ofstream out(caOut, std::ios::binary | std::ios::trunc);
    out << server.CaPem();
    if (!out) {
      std::fprintf(stderr, "test_server: cannot write %s\n", caOut.c_str());
      return 1;
    }
  }
  // Each request prints one line as it arrives, before its answer is sent.
  server.OnRequest([](const test_server::Request& r) {
    std::printf("%s %s %s\n", r.tls ? "https" : "http", r.method.c_str(), r.target.c_str());
    std::fflush(stdout);
  });
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  // Printed only after all routes and the CA file are in place.
  std::printf("http_port=%d https_port=%d\n", server.HttpPort(), server.HttpsPort());
  std::fflush(stdout);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!g_quit && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Stop joins both listener threads before main returns.
  server.Stop();
  return 0;
}
