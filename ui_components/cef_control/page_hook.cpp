/*
 * Decides which pages get the script bridge and builds the script they get. QualifiesForBridge
 * splits an https address into its authority and the rest, then compares the authority with the
 * hosts that SettingsBridgeHosts reads from the settings. BridgeScript reads the bridge file next
 * to the module and may append the grayscale snippet.
 */
#include "ui_components/cef_control/page_hook.h"

#include <fstream>
#include <iterator>

#include "VeskScreenSaver/HostSettings.h"
#include "platform/shell/shell.h"
#include "platform/text/textconv.h"

namespace qd_comp {

namespace {

constexpr const char* kBridgeScriptPath = "resources/themes/default/zavi/html/js/jsbridge_mac.js";
constexpr const char* kSecureScheme = "https://";
constexpr const char* kSitePath = "/pcclient";

// True when path is prefix itself or goes on below it.
bool UnderPath(const std::string& rest, const std::string& prefix) {
  // Example: with prefix "/pcclient", the rest "/pcclient?a=1" passes here and at the next
  // character, while "/pcclientx" passes here but fails below, so a longer path name does not
  // count.
  if (rest.compare(0, prefix.size(), prefix) != 0) return false;
  if (rest.size() == prefix.size()) return true;
  const char next = rest[prefix.size()];
  return next == '/' || next == '?' || next == '#';
}

}  // namespace

// The leading carriage return ends whatever line the bridge file ends on, so the appended
// statements start a line of their own.
const char kGrayscaleScript[] =
    "\r var filter = '-webkit-filter:grayscale(100);-moz-filter:grayscale(100); "
    "-ms-filter:grayscale(100); -o-filter:grayscale(100) filter:grayscale(100);';"
    "document.getElementsByTagName('html')[0].style.filter = 'grayscale(100)';";

BridgeHosts SettingsBridgeHosts() {
  const ServiceHosts& hosts = serviceHosts();
  return BridgeHosts{hosts.bridgeCommunity, hosts.bridgeSite, hosts.bridgeLogin};
}

bool QualifiesForBridge(const std::string& url, const BridgeHosts& hosts) {
  const std::string scheme = kSecureScheme;
  if (url.compare(0, scheme.size(), scheme) != 0) return false;
  const size_t start = scheme.size();
  const size_t end = url.find_first_of("/?#", start);
  const std::string authority = url.substr(start, end == std::string::npos ? end : end - start);
  const std::string rest = end == std::string::npos ? "" : url.substr(end);
  if (authority.empty()) return false;
  if (!hosts.community.empty() && authority == hosts.community) return true;
  if (!hosts.site.empty() && authority == hosts.site && UnderPath(rest, kSitePath)) return true;
  if (!hosts.login.empty() && authority == hosts.login) return true;
  return false;
}

std::u16string BridgeScript(bool grayscale) {
  std::string bytes;
  std::ifstream in(shell::ModuleDir() + kBridgeScriptPath, std::ios::binary);
  if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // A missing file leaves bytes empty, so the result is then the grayscale snippet alone or
  // nothing. A read error also throws away what was read.
  if (in.bad()) bytes.clear();
  if (grayscale) bytes += kGrayscaleScript;
  return text::Utf8ToUtf16(bytes);
}

}  // namespace qd_comp
