#pragma once
// The hosts of the web services the program talks to. Schemes and paths are
// fixed by the callers; only "host" or "host:port" is a setting.
//
// Defaults are built in; the environment variable VESK_HOSTS overrides any of
// them, e.g. "stat=127.0.0.1:8443,wallpaper=127.0.0.1:8443,info=127.0.0.1:8080,
// image=127.0.0.1:8443" (tests and the demo point them at loopback this way).
// The script bridge's hosts ("community", "site", "login") are empty unless
// given there.

#include <string>

struct ServiceHosts {
  std::string statistics;     // the statistics endpoint (https)
  std::string wallpaper;      // the wallpaper service's list (https)
  std::string wallpaperInfo;  // the wallpaper service's information request (plain http)
  std::string image;          // the product's image host (https)
  // The pages that get the script bridge (https only; empty: none). The
  // site's pages qualify under "/pcclient" only.
  std::string bridgeCommunity;  // the community site
  std::string bridgeSite;       // the main site
  std::string bridgeLogin;      // the outside login service
};

// Read once, on first use.
const ServiceHosts& serviceHosts();

// Applies an override text to a set of hosts; entries with an unknown name or
// a value that is not a plain host[:port] are skipped.
ServiceHosts applyHostOverride(ServiceHosts hosts, const std::string& overrideText);
