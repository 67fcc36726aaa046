#pragma once
// What the system tells about the machine: its network adapters, its
// operating-system version and its first graphics adapter. Each source can be
// replaced (tests give their own); the NetBIOS and SNMP sources have nothing
// to ask on this system and fail unless replaced.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/wintypes/wintypes.h"

namespace sysinfo {

// Adapter types, with the system's numbers.
constexpr int kTypeOther = 1;
constexpr int kTypeEthernet = 6;
constexpr int kTypeLoopback = 24;
constexpr int kTypeWireless = 71;

// One adapter as a NetBIOS adapter-status query answers it.
struct NetbiosAdapter {
  bool statusOk = false;
  std::vector<uint8_t> address;  // 6 bytes
};

// One row of the SNMP interface table.
struct SnmpRow {
  int ifType = 0;
  std::optional<std::string> physAddress;  // octet string, absent when not given
};

// One network adapter, in the system's list order.
struct Adapter {
  std::string name;
  int type = kTypeOther;
  std::vector<uint8_t> address;  // empty when the adapter has no hardware address
};

// The version record: what the kernel reports, in the fields the program reads.
struct OsVersion {
  DWORD major = 0;
  DWORD minor = 0;
  DWORD build = 0;
  DWORD platformId = 2;   // NT
  BYTE productType = 1;   // 1 workstation, 3 server
  WORD suiteMask = 0;
  bool serverR2 = false;
  WORD processorArchitecture = 0;  // 0 x86, 5 ARM, 6 IA64, 9 AMD64, 12 ARM64
};

struct Sources {
  // Absent when there is no NetBIOS at all; otherwise the adapters in order.
  std::function<std::optional<std::vector<NetbiosAdapter>>()> netbios;
  // Absent when the SNMP agent cannot be reached; otherwise the rows.
  std::function<std::optional<std::vector<SnmpRow>>()> snmp;
  // The adapter list with types (no loopback), and the list of every
  // interface with its hardware address; absent when the call fails.
  std::function<std::optional<std::vector<Adapter>>()> adaptersInfo;
  std::function<std::optional<std::vector<Adapter>>()> adaptersAddresses;
  // Absent when the version cannot be read.
  std::function<std::optional<OsVersion>()> osVersion;
  // The first graphics adapter's description; absent when there is none.
  std::function<std::optional<std::u16string>()> gpuName;
};

// The sources of this system.
Sources SystemSources();
// The sources in use (a copy), and replacing them.
Sources CurrentSources();
void SetSources(Sources sources);

// True when the process runs as a 32-bit process on a 64-bit system (never
// here: the program is built for the machine it runs on).
bool IsWow64Process();

// The version record from the machine text (uname) and the text of
// /etc/os-release: major.minor of its VERSION_ID, build 0; a server product
// type when its VARIANT_ID says "server".
OsVersion OsVersionFrom(const std::string& machine,
                        const std::string& osRelease);

// The first card under a DRM folder (/sys/class/drm): "driver vvvv:dddd".
std::optional<std::u16string> GpuNameFrom(const std::string& drmFolder);

// The interfaces under a net folder (/sys/class/net), ordered by index.
std::vector<Adapter> AdaptersFrom(const std::string& netFolder);

}  // namespace sysinfo
