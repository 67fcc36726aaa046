/*
 * Tests the machine-identity getters of Utils (OS name and version, MAC, device id, product
 * registry values, user id, GPU name and GUID) and the sysinfo helpers that build records from a
 * machine string, os-release text, and net and drm folders. sysinfo::SetSources replaces each OS
 * lookup with a lambda, so a test decides what the system reports and can count the calls. Several
 * getters keep the first non-empty value for the life of a Utils instance. That is why tests
 * change the sources and then build a fresh Utils, or check that the old one still returns the
 * first value. Registry values and the machine-id file live under the fixture's m_root.
 */
#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "VeskScreenSaver/Constants.h"
#include "VeskScreenSaver/DesktopDataStore.h"
#include "VeskScreenSaver/Utils.h"
#include "platform/fs/fs.h"
#include "platform/registry/registry.h"
#include "tests/settings/settings_env.h"

namespace {

using registry::Hive;
using registry::View;
using sysinfo::Adapter;
using sysinfo::OsVersion;
using vesk_test::WriteFile;

// Sources that find nothing at all.
sysinfo::Sources NoSources() {
  // Every source returns an empty optional, meaning its lookup failed. Tests overwrite only the
  // sources they need.
  sysinfo::Sources s;
  s.netbios = [] { return std::optional<std::vector<sysinfo::NetbiosAdapter>>(); };
  s.snmp = [] { return std::optional<std::vector<sysinfo::SnmpRow>>(); };
  s.adaptersInfo = [] { return std::optional<std::vector<Adapter>>(); };
  s.adaptersAddresses = [] { return std::optional<std::vector<Adapter>>(); };
  s.osVersion = [] { return std::optional<OsVersion>(); };
  s.gpuName = [] { return std::optional<std::u16string>(); };
  return s;
}

class Identity : public vesk_test::SettingsEnv {
 protected:
  // Creates the key under the local-machine hive in the given view and sets a string value. An
  // ASSERT failure here returns only from Put, not from the calling test.
  static void Put(const char16_t* path, View view, const char16_t* name, const char16_t* value) {
    registry::Handle key = nullptr;
    ASSERT_EQ(registry::CreateKey(Hive::kLocalMachine, path, view, false, &key),
              registry::kSuccess);
    ASSERT_EQ(registry::SetValue(key, name, value), registry::kSuccess);
    registry::CloseKey(key);
  }
};

// The defaults are productType 1, which the table names as a desktop edition (3 gives server
// names), platformId 2, no suite bits and no R2 flag.
OsVersion Version(DWORD major, DWORD minor, DWORD build, WORD arch, BYTE productType = 1,
                  DWORD platformId = 2, WORD suite = 0, bool r2 = false) {
  OsVersion v;
  v.major = major;
  v.minor = minor;
  v.build = build;
  v.processorArchitecture = arch;
  v.productType = productType;
  v.platformId = platformId;
  v.suiteMask = suite;
  v.serverR2 = r2;
  return v;
}

// The expected name is the product name, then "." and the build, then the architecture.
// Architectures 9 and 6 give "x64"; 0 and 12 give "x32". A build of 0 drops the "." and build, as
// in "Vistax64". At 4.0, platformId 1 gives Windows 95, 2 gives NT 4.0, and 0 gives the unknown
// name. Suite mask 0x8000 alone gives Home Server, while 0x8010 does not. The unknown name is
// compared with kUnknownOsName byte for byte.
TEST(OsName, Table) {
  const std::string unknown = "\xce\xb4\xd6\xaa\xb5\xc4\xb2\xd9\xd7\xf7\xcf\xb5\xcd\xb3";
  ASSERT_EQ(std::string(kUnknownOsName), unknown);
  ASSERT_EQ(unknown.size(), 14u);
  struct Case {
    OsVersion v;
    std::string name;
  } cases[] = {
      {Version(10, 0, 22631, 9), "Microsoft Windows 10.22631x64"},
      {Version(10, 0, 22631, 12), "Microsoft Windows 10.22631x32"},
      {Version(10, 0, 17763, 9, 3), "Microsoft Windows Server 2016.17763x64"},
      {Version(6, 3, 9600, 6, 2), "Microsoft Windows Server 2012 R2.9600x64"},
      {Version(6, 3, 9600, 0), "Microsoft Windows 8.1.9600x32"},
      {Version(6, 2, 9200, 9), "Microsoft Windows 8.9200x64"},
      {Version(6, 2, 9200, 9, 3), "Microsoft Windows Server 2012.9200x64"},
      {Version(6, 1, 7601, 0), "Microsoft Windows 7.7601x32"},
      {Version(6, 1, 7601, 9, 3), "Microsoft Windows Server 2008 R2.7601x64"},
      {Version(6, 0, 0, 9), "Microsoft Windows Vistax64"},
      {Version(6, 0, 6002, 0, 3), "Microsoft Windows Server 2008.6002x32"},
      {Version(5, 2, 3790, 9), "Microsoft Windows XP Professional x64 Edition.3790x64"},
      {Version(5, 2, 3790, 0), "Microsoft Windows Server 2003.3790x32"},
      {Version(5, 2, 3790, 0, 3, 2, 0x8000), "Microsoft Windows Home Server.3790x32"},
      {Version(5, 2, 3790, 0, 3, 2, 0x8010), "Microsoft Windows Server 2003.3790x32"},
      {Version(5, 2, 3790, 9, 3, 2, 0, true), "Microsoft Windows Server 2003 R2.3790x64"},
      {Version(5, 1, 2600, 0), "Microsoft Windows XP.2600x32"},
      {Version(5, 0, 2195, 0), "Microsoft Windows 2000.2195x32"},
      {Version(4, 0, 1381, 0, 1, 2), "Microsoft Windows NT 4.0.1381x32"},
      {Version(4, 0, 950, 0, 1, 1), "Microsoft Windows 95.950x32"},
      {Version(4, 0, 950, 0, 1, 0), unknown},
      {Version(4, 10, 1998, 0), "Microsoft Windows 98.1998x32"},
      {Version(4, 90, 3000, 0), "Microsoft Windows Me.3000x32"},
      {Version(4, 3, 1, 9), unknown},
      {Version(5, 3, 1, 9), unknown},
      {Version(6, 4, 1, 9), unknown},
      {Version(10, 1, 1, 9), unknown},
      {Version(11, 0, 22000, 9), unknown},
      {Version(3, 51, 1057, 0), unknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utils::osNameFor(c.v), c.name) << c.v.major << "." << c.v.minor;
  }
}

// While the source returns nothing, both getters give "". Once the name is found, it is kept:
// `calls` does not move on the later getOsName call, while getOsVersion asks again and reports the
// new 6.1.7601.
TEST_F(Identity, OsNameIsKeptOnceFoundAndVersionIsReadEachTime) {
  int calls = 0;
  std::optional<OsVersion> answer;
  sysinfo::Sources s = NoSources();
  s.osVersion = [&] {
    ++calls;
    return answer;
  };
  sysinfo::SetSources(s);
  Utils utils;
  EXPECT_EQ(utils.getOsName(), "");
  EXPECT_EQ(utils.getOsVersion(), "");
  answer = Version(10, 0, 19045, 9);
  EXPECT_EQ(utils.getOsName(), "Microsoft Windows 10.19045x64");
  EXPECT_EQ(utils.getOsVersion(), "10.0.19045");
  const int after = calls;
  answer = Version(6, 1, 7601, 9);
  EXPECT_EQ(utils.getOsName(), "Microsoft Windows 10.19045x64");
  EXPECT_EQ(calls, after);
  EXPECT_EQ(utils.getOsVersion(), "6.1.7601");
}

// Architecture codes come from the machine string: x86_64 gives 9, aarch64 gives 12, armv7l gives
// 5, ia64 gives 6 and i686 gives 0. VERSION_ID is split on '.', with or without quotes, so "22.04"
// gives 22 and 4, and a missing VERSION_ID gives 0 and 0. VARIANT_ID "server" gives productType 3;
// anything else gives 1. The build is 0 in every case.
TEST(OsVersionRecord, FromTheMachineAndOsRelease) {
  struct Case {
    const char* machine;
    const char* osRelease;
    DWORD major, minor, build;
    WORD arch;
    BYTE productType;
  } cases[] = {
      {"x86_64", "ID=debian\nVERSION_ID=\"12\"\n", 12, 0, 0, 9, 1},
      {"aarch64", "VERSION_ID=22.04\nVARIANT_ID=\"server\"\n", 22, 4, 0, 12, 3},
      {"armv7l", "VARIANT_ID=workstation\n", 0, 0, 0, 5, 1},
      {"i686", "", 0, 0, 0, 0, 1},
      {"ia64", "VERSION_ID=\"6.1\"", 6, 1, 0, 6, 1},
  };
  for (const Case& c : cases) {
    const OsVersion v = sysinfo::OsVersionFrom(c.machine, c.osRelease);
    EXPECT_EQ(v.major, c.major) << c.osRelease;
    EXPECT_EQ(v.minor, c.minor) << c.osRelease;
    EXPECT_EQ(v.build, c.build) << c.osRelease;
    EXPECT_EQ(v.processorArchitecture, c.arch) << c.osRelease;
    EXPECT_EQ(v.productType, c.productType) << c.osRelease;
    EXPECT_EQ(v.platformId, 2u);
  }
}

// For each source, nullopt means the lookup failed, while an empty vector means it succeeded and
// found nothing.
struct MacCase {
  const char* what;
  std::optional<std::vector<sysinfo::NetbiosAdapter>> netbios;
  std::optional<std::vector<sysinfo::SnmpRow>> snmp;
  std::optional<std::vector<Adapter>> info;
  std::optional<std::vector<Adapter>> addresses;
  std::string mac;
};

// The sources are tried in order: NetBIOS, SNMP, the adapter-info list, then the adapter-address
// list. The first acceptable address wins and is printed as uppercase hex without separators.
TEST_F(Identity, MacMethodsInOrderWithTheirFilters) {
  using Bytes = std::vector<uint8_t>;
  const Bytes a{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
  const Bytes b{0xb0, 0, 0, 0, 0, 0xb1};
  const Bytes zero(6, 0);
  const std::string dest("DEST\0\x01", 6);
  const std::string snmpGood("\x00\x11\x22\x33\x44\x55\x66", 7);
  const Adapter ethernet{"eth0", sysinfo::kTypeEthernet, b};
  const Adapter wireless{"wlan0", sysinfo::kTypeWireless, a};
  const Adapter longAddress{"ib0", sysinfo::kTypeEthernet, Bytes(20, 1)};
  const Adapter loopback{"lo", sysinfo::kTypeLoopback, {}};
  // NetBIOS skips entries flagged false and all-zero addresses. SNMP skips the first five rows
  // (the DEST row, the all-zero row, the type-24 row, the missing row and the 2-byte row) and
  // takes the first six bytes of the 7-byte row. The info list takes only wired adapters with six
  // bytes, so it skips wlan0 and ib0. The address list skips lo and ib0 but accepts wlan0.
  const MacCase cases[] = {
      {"netbios first", std::vector<sysinfo::NetbiosAdapter>{{false, b}, {true, zero}, {true, a}},
       std::vector<sysinfo::SnmpRow>{{6, snmpGood}}, std::vector<Adapter>{ethernet},
       std::vector<Adapter>{ethernet}, "0A1B2C3D4E5F"},
      {"snmp passes over dial-up, empty and other rows",
       std::vector<sysinfo::NetbiosAdapter>{{false, a}},
       std::vector<sysinfo::SnmpRow>{{6, dest},
                                     {6, std::string(6, '\0')},
                                     {24, snmpGood},
                                     {6, std::nullopt},
                                     {6, std::string("\x01\x02", 2)},
                                     {6, snmpGood}},
       std::vector<Adapter>{ethernet}, std::nullopt, "001122334455"},
      {"adapter list: first wired one with six bytes", std::nullopt, std::nullopt,
       std::vector<Adapter>{wireless, longAddress, ethernet}, std::vector<Adapter>{wireless},
       "B000000000B1"},
      {"address list: first with six bytes", std::nullopt, std::vector<sysinfo::SnmpRow>{},
       std::vector<Adapter>{wireless}, std::vector<Adapter>{loopback, longAddress, wireless},
       "0A1B2C3D4E5F"},
      {"nothing anywhere", std::nullopt, std::nullopt, std::nullopt,
       std::vector<Adapter>{loopback}, "UNKNOWUSER00"},
  };
  for (const MacCase& c : cases) {
    sysinfo::Sources s = NoSources();
    s.netbios = [&] { return c.netbios; };
    s.snmp = [&] { return c.snmp; };
    s.adaptersInfo = [&] { return c.info; };
    s.adaptersAddresses = [&] { return c.addresses; };
    sysinfo::SetSources(s);
    Utils utils;
    EXPECT_EQ(utils.getMac(), c.mac) << c.what;
  }
}

// When every lookup fails, getMacAddress returns false and gives the lowercase fallback, and
// getMac keeps the uppercase fallback even after a source appears. getMacAddress asks again and
// formats the bytes with dashes.
TEST_F(Identity, FailedMacLookupFallsBackForTheRestOfTheRun) {
  sysinfo::SetSources(NoSources());
  Utils utils;
  std::string out;
  EXPECT_FALSE(utils.getMacAddress(out));
  EXPECT_EQ(out, "unknowuser00");
  EXPECT_EQ(utils.getMac(), "UNKNOWUSER00");
  sysinfo::Sources s = NoSources();
  s.adaptersAddresses = [] {
    return std::optional<std::vector<Adapter>>(
        std::vector<Adapter>{{"eth0", 6, {1, 2, 3, 4, 5, 6}}});
  };
  sysinfo::SetSources(s);
  EXPECT_EQ(utils.getMac(), "UNKNOWUSER00");
  EXPECT_TRUE(utils.getMacAddress(out));
  EXPECT_EQ(out, "01-02-03-04-05-06");
}

// The 32 hex digits of the machine-id file are grouped 8-4-4-4-12 with "-win32" appended. A
// MachineGuid value replaces that, and a MachineNewGuid value is preferred over both. Once read,
// the id stays fixed for that Utils instance.
TEST_F(Identity, DeviceIdPrefersTheNewGuid) {
  const char16_t* crypto = u"Software\\Microsoft\\Cryptography";
  registry::SetMachineIdFile(m_root.file("machine-id"));
  WriteFile(m_root.file("machine-id"), "0123456789abcdef0123456789abcdef\n");
  {
    Utils utils;
    EXPECT_EQ(utils.getDid(), "01234567-89ab-cdef-0123-456789abcdef-win32");
  }
  Put(crypto, View::k64, u"MachineGuid", u"guid-64");
  {
    Utils utils;
    EXPECT_EQ(utils.getDid(), "guid-64-win32");
  }
  Put(crypto, View::k64, u"MachineNewGuid", u"new-guid");
  {
    Utils utils;
    EXPECT_EQ(utils.getDid(), "new-guid-win32");
    Put(crypto, View::k32, u"MachineNewGuid", u"changed");
    EXPECT_EQ(utils.getDid(), "new-guid-win32");  // kept for the run
  }
  // With the config folder removed and the machine-id path pointing at a file that does not exist,
  // no source is left and the id is empty.
  std::filesystem::remove_all(m_root.file("config"));
  registry::SetMachineIdFile(m_root.file("no-machine-id"));
  {
    Utils utils;
    EXPECT_EQ(utils.getDid(), "");
  }
  // Restores the default path so that later tests read the real file location.
  registry::SetMachineIdFile("/etc/machine-id");
}

// "ver" is kept once read. The empty "dch" is not kept, so the next call finds "store". A fresh
// instance reads "9.9", so the 32-bit view's value wins when both views hold one.
TEST_F(Identity, ProductValuesFromEitherViewAreKeptOnceRead) {
  Put(u"Software\\VOROZUZ", View::k64, u"ver", u"2.1.0.5");
  Put(u"Software\\VOROZUZ", View::k64, u"res", u"资源7");
  Put(u"Software\\VOROZUZ", View::k64, u"dch", u"");
  Utils utils;
  EXPECT_EQ(utils.getVersion(), "2.1.0.5");
  EXPECT_EQ(utils.getResVersion(), "资源7");
  EXPECT_EQ(utils.getChannel(), "");
  Put(u"Software\\VOROZUZ", View::k32, u"ver", u"9.9");
  Put(u"Software\\VOROZUZ", View::k64, u"dch", u"store");
  EXPECT_EQ(utils.getVersion(), "2.1.0.5");
  EXPECT_EQ(utils.getChannel(), "store");  // an empty value is asked again
  Utils fresh;
  EXPECT_EQ(fresh.getVersion(), "9.9");
}

// The uuid is read from the store on every call. String, number and boolean values come back as
// their text. Null, object and array values, a missing key, JSON that is not an object, broken
// JSON, 100000 levels of nesting and empty text all give "".
TEST_F(Identity, UserIdComesFromTheStoreWhenItIsAnObjectWithAUuid) {
  DesktopDataStore* store = DesktopDataStore::GetInstance();
  store->load();
  Utils utils;
  EXPECT_EQ(utils.getUuid(), "");
  struct Case {
    std::string info;
    std::string uuid;
  } cases[] = {
      {"{\"uuid\":\"a1b2\",\"name\":\"x\"}", "a1b2"},
      {"{\"uuid\":12345}", "12345"},
      {"{\"uuid\":true}", "true"},
      {"{\"uuid\":null}", ""},
      {"{\"uuid\":{\"id\":1}}", ""},
      {"{\"uuid\":[\"a\"]}", ""},
      {"{\"name\":\"x\"}", ""},
      {"[\"uuid\"]", ""},
      {"\"uuid\"", ""},
      {"42", ""},
      {"not json", ""},
      {"{\"uuid\":\"a\"", ""},
      {std::string(100000, '[') + std::string(100000, ']'), ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    store->setValue(StorageKey::kUserInfo, c.info, false);
    EXPECT_EQ(utils.getUuid(), c.uuid) << c.info.substr(0, 40);
  }
}

// Each source stamps its answer with a shared call number, so two threads that triggered separate
// lookups would see different values. A final counter of 3 means the MAC, OS and GPU sources were
// each asked once.
TEST_F(Identity, ConcurrentFirstCallsAgree) {
  std::atomic<int> counter{0};
  sysinfo::Sources s = NoSources();
  auto next = [&counter] { return counter.fetch_add(1) + 1; };
  s.adaptersAddresses = [next] {
    const uint8_t n = static_cast<uint8_t>(next());
    return std::optional<std::vector<Adapter>>(std::vector<Adapter>{{"eth0", 6, {n, 0, 0, 0, 0, n}}});
  };
  s.osVersion = [next] { return std::optional<OsVersion>(Version(10, 0, next(), 9)); };
  s.gpuName = [next] {
    return std::optional<std::u16string>(u"gpu " + std::u16string(1, u'0' + next() % 10));
  };
  sysinfo::SetSources(s);
  Put(u"Software\\VOROZUZ", View::k32, u"ver", u"1.0");
  registry::SetMachineIdFile(m_root.file("machine-id"));
  WriteFile(m_root.file("machine-id"), "0123456789abcdef0123456789abcdef");

  Utils utils;
  constexpr int kThreads = 12;
  std::atomic<bool> go{false};
  std::vector<std::array<std::string, 5>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Threads spin until `go` is set, so their first calls overlap as closely as possible.
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      results[t] = {utils.getMac(), utils.getOsName(), utils.getGpuName(), utils.getDid(),
                    utils.getVersion()};
    });
  }
  go = true;
  for (auto& th : threads) th.join();
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(results[t], results[0]) << t;
  EXPECT_EQ(counter.load(), 3);  // each source asked once
  EXPECT_EQ(results[0][3], "01234567-89ab-cdef-0123-456789abcdef-win32");
  EXPECT_EQ(results[0][4], "1.0");
  registry::SetMachineIdFile("/etc/machine-id");
}

// card0 is chosen over card1, and the connector folder "card0-DP-1" is skipped. The name is the
// basename of the driver link followed by vendor:device, with "0x" and the newlines removed. An
// empty or missing folder gives nullopt.
TEST_F(Identity, GpuNameFromTheFirstDrmCard) {
  const std::string drm = m_root.file("drm");
  fsys::MakeDirectories(drm + "/card1/device");
  fsys::MakeDirectories(drm + "/card0/device");
  fsys::MakeDirectories(drm + "/card0-DP-1");
  fsys::MakeDirectories(m_root.file("bus/drivers/amdgpu"));
  WriteFile(drm + "/card0/device/vendor", "0x1002\n");
  WriteFile(drm + "/card0/device/device", "0x73bf\n");
  WriteFile(drm + "/card1/device/vendor", "0x8086\n");
  symlink(m_root.file("bus/drivers/amdgpu").c_str(), (drm + "/card0/device/driver").c_str());
  EXPECT_EQ(sysinfo::GpuNameFrom(drm), u"amdgpu 1002:73bf");
  fsys::MakeDirectories(m_root.file("empty"));
  EXPECT_EQ(sysinfo::GpuNameFrom(m_root.file("empty")), std::nullopt);
  EXPECT_EQ(sysinfo::GpuNameFrom(m_root.file("missing")), std::nullopt);

  // getGpuName caches like the OS name: an empty answer is asked again, and the first non-empty
  // answer is kept.
  std::optional<std::u16string> answer;
  sysinfo::Sources s = NoSources();
  s.gpuName = [&] { return answer; };
  sysinfo::SetSources(s);
  Utils utils;
  EXPECT_EQ(utils.getGpuName(), "");
  answer = u"显卡 1";
  EXPECT_EQ(utils.getGpuName(), "显卡 1");
  answer = u"other";
  EXPECT_EQ(utils.getGpuName(), "显卡 1");
}

// Adapters are sorted by ifindex, not by folder name: lo, then eth0, wlan0 and tun0. Type 772
// gives loopback with its all-zero address dropped. Type 1 is wireless when a "wireless" subfolder
// exists and Ethernet otherwise. Type 65534 gives other, and empty address text gives no bytes.
TEST_F(Identity, NetFolderAdaptersInIndexOrder) {
  const std::string net = m_root.file("net");
  struct Iface {
    const char* name;
    const char* index;
    const char* type;
    const char* address;
    bool wireless;
  } ifaces[] = {
      {"lo", "1", "772", "00:00:00:00:00:00", false},
      {"wlan0", "3", "1", "0a:1b:2c:3d:4e:5f", true},
      {"eth0", "2", "1", "b0:00:00:00:00:b1", false},
      {"tun0", "4", "65534", "", false},
  };
  for (const Iface& i : ifaces) {
    const std::string dir = net + "/" + i.name;
    fsys::MakeDirectories(dir);
    WriteFile(dir + "/ifindex", std::string(i.index) + "\n");
    WriteFile(dir + "/type", std::string(i.type) + "\n");
    WriteFile(dir + "/address", std::string(i.address) + "\n");
    if (i.wireless) fsys::MakeDirectories(dir + "/wireless");
  }
  const std::vector<Adapter> adapters = sysinfo::AdaptersFrom(net);
  ASSERT_EQ(adapters.size(), 4u);
  EXPECT_EQ(adapters[0].name, "lo");
  EXPECT_EQ(adapters[0].type, sysinfo::kTypeLoopback);
  EXPECT_TRUE(adapters[0].address.empty());
  EXPECT_EQ(adapters[1].name, "eth0");
  EXPECT_EQ(adapters[1].type, sysinfo::kTypeEthernet);
  EXPECT_EQ(adapters[1].address, (std::vector<uint8_t>{0xb0, 0, 0, 0, 0, 0xb1}));
  EXPECT_EQ(adapters[2].type, sysinfo::kTypeWireless);
  EXPECT_EQ(adapters[3].type, sysinfo::kTypeOther);
  EXPECT_TRUE(adapters[3].address.empty());
}

// Each GUID must be version-4 text: lowercase, no braces, '4' leading the third group and 8 to b
// leading the fourth. All 50 must differ.
TEST(Guid, FreshLowerCaseTextsWithoutBraces) {
  Utils utils;
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string guid = utils.createGuid();
    EXPECT_TRUE(std::regex_match(guid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << guid;
    seen.insert(guid);
  }
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
