#pragma once
// The page-load hook: which pages get the script bridge, and the script.

#include <string>

namespace qd_comp {

// The hosts whose pages get the bridge script; an empty one matches nothing.
struct BridgeHosts {
  std::string community;  // any page of the host
  std::string site;       // pages under "/pcclient" only
  std::string login;      // any page of the host
};

// From the settings (ServiceHosts).
BridgeHosts SettingsBridgeHosts();

// An https address whose host (with its port, exactly as set) is one of the
// hosts, and for the site whose path is "/pcclient" or goes on below it.
// Addresses that only contain a host somewhere (in a query, a user part, a
// longer host name) do not qualify.
bool QualifiesForBridge(const std::string& url, const BridgeHosts& hosts);

// The bridge script file's bytes, decoded as UTF-8, with the grayscale
// script appended when asked; empty text for a missing or unreadable file.
std::u16string BridgeScript(bool grayscale);

// The fixed script that turns a page's root element grey.
extern const char kGrayscaleScript[];

}  // namespace qd_comp
