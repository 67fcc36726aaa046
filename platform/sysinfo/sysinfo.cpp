/*
 * Reads machine facts on Linux: network adapters from getifaddrs and from /sys/class/net, the
 * version record from uname and os-release, and a graphics adapter name from /sys/class/drm.
 * SystemSources bundles these readers as functions, and the NetBIOS and SNMP entries there return
 * an empty optional. g_sources holds the set in use; CurrentSources copies it out and SetSources
 * replaces it, both under one mutex. The *From functions take their folder or text as an argument,
 * so they read any folder laid out like the system's.
 */
#include "platform/sysinfo/sysinfo.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/fs/fs.h"
#include "platform/text/textconv.h"

namespace sysinfo {

namespace {

std::mutex g_mutex;
Sources g_sources = SystemSources();

std::string ReadTrimmed(const std::string& path) {
  std::string s;
  // An unreadable file yields an empty string; trailing newlines, carriage returns and spaces are
  // dropped, e.g. "3\n" becomes "3".
  if (!fsys::ReadFile(path, &s)) return {};
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// interfaceDir: the interface's folder with a trailing '/'.
int TypeOf(const std::string& interfaceDir, unsigned hardwareType) {
  if (hardwareType == ARPHRD_LOOPBACK) return kTypeLoopback;
  if (hardwareType != ARPHRD_ETHER) return kTypeOther;
  // Wireless interfaces also report the Ethernet hardware type; only a wireless entry in the
  // interface's folder tells them apart.
  return fsys::Exists(interfaceDir + "wireless") ? kTypeWireless : kTypeEthernet;
}

std::optional<std::vector<Adapter>> PacketAdapters() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::vector<Adapter> adapters;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    // Only AF_PACKET entries carry the link-layer address, so an interface's IPv4 and IPv6 entries
    // are skipped.
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_PACKET) continue;
    if (it->ifa_flags & IFF_LOOPBACK) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
    Adapter adapter;
    adapter.name = it->ifa_name ? it->ifa_name : "";
    adapter.type = TypeOf("/sys/class/net/" + adapter.name + "/", ll->sll_hatype);
    // The reported length is capped at the size of sll_addr, so the copy never reads past that
    // array.
    const size_t length = std::min<size_t>(ll->sll_halen, sizeof(ll->sll_addr));
    adapter.address.assign(ll->sll_addr, ll->sll_addr + length);
    adapters.push_back(std::move(adapter));
  }
  freeifaddrs(list);
  return adapters;
}

std::optional<OsVersion> KernelVersion() {
  utsname u;
  if (uname(&u) != 0) return std::nullopt;
  std::string osRelease;
  // /usr/lib/os-release is read only when /etc/os-release cannot be.
  if (!fsys::ReadFile("/etc/os-release", &osRelease)) fsys::ReadFile("/usr/lib/os-release", &osRelease);
  return OsVersionFrom(u.machine, osRelease);
}

// Leading decimal number of s from *pos, moving *pos past it.
DWORD Number(const std::string& s, size_t* pos) {
  DWORD n = 0;
  // Stops at the first non-digit, so "04" gives 4, and a start that is not a digit gives 0 with
  // *pos unchanged.
  while (*pos < s.size() && s[*pos] >= '0' && s[*pos] <= '9') {
    n = n * 10 + static_cast<DWORD>(s[*pos] - '0');
    ++*pos;
  }
  return n;
}

bool ParseHexByte(const std::string& s, uint8_t* out) {
  // Exactly two hex digits, e.g. "0a" gives 10, while "a" or "0x" is refused, so strtoul sees no
  // sign, prefix or extra text.
  if (s.size() != 2 || !std::isxdigit(static_cast<unsigned char>(s[0])) ||
      !std::isxdigit(static_cast<unsigned char>(s[1]))) {
    return false;
  }
  *out = static_cast<uint8_t>(std::strtoul(s.c_str(), nullptr, 16));
  return true;
}

}  // namespace

Sources SystemSources() {
  Sources s;
  s.netbios = [] { return std::optional<std::vector<NetbiosAdapter>>(); };
  s.snmp = [] { return std::optional<std::vector<SnmpRow>>(); };
  s.adaptersInfo = PacketAdapters;
  s.adaptersAddresses = [] {
    return std::optional<std::vector<Adapter>>(AdaptersFrom("/sys/class/net"));
  };
  s.osVersion = KernelVersion;
  s.gpuName = [] { return GpuNameFrom("/sys/class/drm"); };
  return s;
}

Sources CurrentSources() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Callers get a copy, so they run the functions without holding the mutex while another thread
  // may replace the set.
  return g_sources;
}

void SetSources(Sources sources) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_sources = std::move(sources);
}

bool IsWow64Process() { return false; }

OsVersion OsVersionFrom(const std::string& machine, const std::string& osRelease) {
  OsVersion v;
  // The distribution's own version: a kernel release is no counterpart of a
  // system version, and would read as some unrelated system in the name table.
  for (const std::string& line : fsys::SplitLines(osRelease)) {
    // Every VERSION_ID line is read, so the last one wins; quotes go first, e.g.
    // VERSION_ID="22.04" gives major 22, minor 4, and VERSION_ID=12 gives 12.0.
    if (line.compare(0, 11, "VERSION_ID=") != 0) continue;
    std::string value = line.substr(11);
    value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
    size_t pos = 0;
    v.major = Number(value, &pos);
    if (pos < value.size() && value[pos] == '.') {
      ++pos;
      v.minor = Number(value, &pos);
    }
  }
  if (machine == "x86_64" || machine == "amd64") {
    v.processorArchitecture = 9;
  } else if (machine == "ia64") {
    v.processorArchitecture = 6;
  } else if (machine == "aarch64" || machine == "arm64") {
    v.processorArchitecture = 12;
  } else if (machine.compare(0, 3, "arm") == 0) {
    v.processorArchitecture = 5;
  } else {
    v.processorArchitecture = 0;
  }
  for (const std::string& line : fsys::SplitLines(osRelease)) {
    if (line.compare(0, 11, "VARIANT_ID=") != 0) continue;
    std::string value = line.substr(11);
    value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
    // A VARIANT_ID containing server sets the server product type; otherwise OsVersion's default
    // stays.
    if (value.find("server") != std::string::npos) v.productType = 3;
  }
  return v;
}

std::optional<std::u16string> GpuNameFrom(const std::string& drmFolder) {
  std::vector<fsys::Entry> entries;
  if (!fsys::ListDirectory(drmFolder, &entries)) return std::nullopt;
  long best = -1;
  for (const fsys::Entry& e : entries) {
    // Only "card" followed by digits counts, so connector entries such as card0-eDP-1 and a bare
    // "card" are skipped; the lowest number wins, e.g. card1 and card0 give card0.
    if (e.name.size() <= 4 || e.name.compare(0, 4, "card") != 0) continue;
    if (e.name.find_first_not_of("0123456789", 4) != std::string::npos) continue;
    const long n = std::strtol(e.name.c_str() + 4, nullptr, 10);
    if (best < 0 || n < best) best = n;
  }
  if (best < 0) return std::nullopt;
  const std::string device = drmFolder + "/card" + std::to_string(best) + "/device/";
  auto id = [](std::string s) {
    // The ids are read as 0x-prefixed hex, and the prefix is dropped, e.g. 0x1234 becomes 1234.
    if (s.compare(0, 2, "0x") == 0) s = s.substr(2);
    return s;
  };
  const std::string vendor = id(ReadTrimmed(device + "vendor"));
  const std::string model = id(ReadTrimmed(device + "device"));
  std::string driver;
  char link[4096];
  // readlink does not terminate its text, hence the byte kept for the terminator; only the part
  // after the last slash is kept, and a link without a slash keeps its whole text.
  const ssize_t n = readlink((device + "driver").c_str(), link, sizeof(link) - 1);
  if (n > 0) {
    link[n] = '\0';
    driver = link;
    driver = driver.substr(driver.rfind('/') + 1);
  }
  // The result is "driver vendor:model", e.g. "xyz 1234:5678"; it is the driver alone without ids,
  // and the card's folder name when there is neither.
  std::string name = driver;
  if (!vendor.empty() || !model.empty()) {
    if (!name.empty()) name += ' ';
    name += vendor + ":" + model;
  }
  if (name.empty()) name = "card" + std::to_string(best);
  return text::Utf8ToUtf16(name);
}

std::vector<Adapter> AdaptersFrom(const std::string& netFolder) {
  std::vector<fsys::Entry> entries;
  std::vector<std::pair<long, Adapter>> found;
  fsys::ListDirectory(netFolder, &entries);
  for (const fsys::Entry& e : entries) {
    const std::string dir = netFolder + "/" + e.name + "/";
    Adapter adapter;
    adapter.name = e.name;
    // A missing ifindex or type reads as 0, and type 0 is neither loopback nor Ethernet, so such
    // an adapter is typed as other.
    const long index = std::strtol(ReadTrimmed(dir + "ifindex").c_str(), nullptr, 10);
    const unsigned type =
        static_cast<unsigned>(std::strtoul(ReadTrimmed(dir + "type").c_str(), nullptr, 10));
    adapter.type = TypeOf(dir, type);
    // The loopback interface has no hardware address of its own.
    if (adapter.type != kTypeLoopback) {
      const std::string address = ReadTrimmed(dir + "address");
      size_t start = 0;
      // Splits at colons, e.g. 00:1a:2b:3c:4d:5e gives six bytes; any part that is not exactly two
      // hex digits, such as the empty part between doubled colons, empties the whole address.
      while (start < address.size()) {
        size_t end = address.find(':', start);
        if (end == std::string::npos) end = address.size();
        uint8_t byte = 0;
        if (!ParseHexByte(address.substr(start, end - start), &byte)) {
          adapter.address.clear();
          break;
        }
        adapter.address.push_back(byte);
        start = end + 1;
      }
    }
    found.emplace_back(index, std::move(adapter));
  }
  // stable_sort keeps directory order among equal indexes, such as several that read as 0.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Adapter> adapters;
  for (auto& [index, adapter] : found) adapters.push_back(std::move(adapter));
  return adapters;
}

}  // namespace sysinfo
