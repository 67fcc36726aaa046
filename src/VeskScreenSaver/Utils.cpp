/*
 * Gathers process-wide helpers behind the Utils singleton: product and system registry values, the
 * data and cache folders, deleting folders and pruning by creation time, starting sibling
 * executables, finding the desktop's worker window, and the device identity (device id, MAC,
 * version, OS name, GPU). Most identity values are read on first request and cached in members
 * guarded by m_lock; an empty result is not cached and is looked up again. Registry reads try the
 * 32-bit view before the 64-bit one. Temporary-file cleanup and pruning take the image cache
 * folder from the product's registry key.
 */
#include "VeskScreenSaver/Utils.h"

#include <json/json.h>
#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <deque>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>

#include "VeskScreenSaver/AppPaths.h"
#include "VeskScreenSaver/Constants.h"
#include "VeskScreenSaver/CrashRecord.h"
#include "VeskScreenSaver/DesktopDataStore.h"
#include "VeskScreenSaver/JsonText.h"
#include "VeskScreenSaver/LogManager.h"
#include "platform/fs/fs.h"
#include "platform/nbase/thread.h"
#include "platform/process/process.h"
#include "platform/profile/profile.h"
#include "platform/shell/shell.h"
#include "platform/text/textconv.h"
#include "platform/winsys/lookup.h"
#include "platform/winsys/winsys.h"

const char kUnknownOsName[] = "\xce\xb4\xd6\xaa\xb5\xc4\xb2\xd9\xd7\xf7\xcf\xb5\xcd\xb3";

std::atomic<bool> Utils::m_bExiting{false};

namespace {

const char16_t kProductKey[] = u"Software\\VOROZUZ";
// The same key with a trailing separator; only productValue reads through it.
const char16_t kProductKeyWithSeparator[] = u"Software\\VOROZUZ\\";
const char16_t kDesktopKey[] = u"Control Panel\\Desktop";
const char16_t kCryptographyKey[] = u"Software\\Microsoft\\Cryptography";
// Appended straight onto the data folder, so that folder's path must end with a separator.
const char kIniFile[] = "config/vesk.ini";
// Buffers of the settings reads, in characters.
constexpr size_t kPathBuffer = 260;

// The worker window found by the most recent search; findWorkerWindow resets it,
// enumWorkerWindowProc fills it, and workerWindow reads it.
std::atomic<HWND> g_hWorkerW{nullptr};

std::string utf8(const std::u16string& s) { return text::Utf16ToUtf8(s); }
std::u16string wide(const std::string& s) { return text::Utf8ToUtf16(s); }

// kNotThere lets a caller try the next registry view; kFailed means the value exists but could not
// be read, and callers end the search on it.
enum class ValueRead { kNotThere, kFailed, kRead };

// A string value in the two steps: its size (the key and the value must be
// there), then its text into a zeroed buffer.
ValueRead readString(registry::Hive hive, const char16_t* path, registry::View view,
                     const std::u16string& name, std::u16string* text) {
  registry::Handle key = nullptr;
  // A missing key and a missing value both give kNotThere, so callers move on to the next view.
  if (registry::OpenKey(hive, path, view, &key) != registry::kSuccess) return ValueRead::kNotThere;
  DWORD bytes = 0;
  if (registry::QueryValue(key, name, nullptr, &bytes) != registry::kSuccess) {
    registry::CloseKey(key);
    return ValueRead::kNotThere;
  }
  // Twice the reported size, so that the text always ends with a NUL.
  std::vector<char16_t> buffer(bytes + 1, u'\0');
  // Only the text up to the first NUL is kept, so anything after an embedded NUL is dropped.
  const LONG status = registry::QueryValue(key, name, buffer.data(), &bytes);
  registry::CloseKey(key);
  if (status != registry::kSuccess) return ValueRead::kFailed;
  *text = std::u16string(buffer.data());
  return ValueRead::kRead;
}

// 32-bit view first: a value present in both views is taken from the 32-bit one.
constexpr registry::View kViews[] = {registry::View::k32, registry::View::k64};

// Formats the first six bytes as lowercase hex pairs joined by '-', e.g. 00-1a-2b-3c-4d-5e: 17
// characters plus the NUL fill the 18-byte buffer.
std::string formatMac(const uint8_t* b) {
  char text[18];
  std::snprintf(text, sizeof(text), "%02x-%02x-%02x-%02x-%02x-%02x", b[0], b[1], b[2], b[3], b[4],
                b[5]);
  return text;
}

// Checks exactly the six bytes that formatMac prints.
bool allZero(const uint8_t* b) { return std::all_of(b, b + 6, [](uint8_t x) { return x == 0; }); }

uint32_t tickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Milliseconds on the monotonic clock, truncated to 32 bits so it wraps after about 49.7 days;
  // it only serves to make rename suffixes differ.
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

bool endsWithSeparator(const std::u16string& s) {
  return !s.empty() && (s.back() == u'/' || s.back() == u'\\');
}

}  // namespace

// ---------------------------------------------------------------- RegKey

bool isWow64Process() {
  // -1 means not asked yet. Two threads racing here may both query the system, but each stores the
  // same answer.
  static std::atomic<int> cached{-1};
  int value = cached.load();
  if (value < 0) {
    value = sysinfo::IsWow64Process() ? 1 : 0;
    cached.store(value);
  }
  return value == 1;
}

bool RegKey::open(registry::Hive root, const std::u16string& subkey) {
  close();
  // A 32-bit process under WOW64 opens the 64-bit view; any other opens the 32-bit one.
  const registry::View view = isWow64Process() ? registry::View::k64 : registry::View::k32;
  m_lStatus = registry::OpenKey(root, subkey, view, &m_hKey);
  // Only a missing key is created. Any other open error is returned as a failure, and its code
  // stays in m_lStatus.
  if (m_lStatus == registry::kFileNotFound) {
    m_lStatus = registry::CreateKey(root, subkey, view, true, &m_hKey);
  }
  return m_lStatus == registry::kSuccess;
}

void RegKey::close() {
  if (m_hKey) registry::CloseKey(m_hKey);
  m_hKey = nullptr;
}

// ---------------------------------------------------------------- Utils

Utils* Utils::GetInstance() {
  static Utils instance;
  return &instance;
}

Utils::Utils() = default;
Utils::~Utils() = default;

bool Utils::getAppDataDir(std::u16string& out) {
  const std::string dir = appDataDir();
  out = wide(dir);
  // out is set even without a data folder (to an empty path), and false is returned without trying
  // to make anything.
  if (dir.empty()) return false;
  return createDirectory(out);
}

bool Utils::getTvDir(std::u16string& out) {
  // "tv/" is appended whatever getAppDataDir returned; with no data folder the result is the
  // relative path "tv/".
  getAppDataDir(out);
  out += u"tv/";
  return true;
}

std::u16string Utils::getExeDir() { return wide(shell::ModuleDir()); }

std::u16string Utils::getModulePath() { return wide(shell::ModulePath()); }

std::string Utils::wideToAnsi(const std::u16string& s) {
  // c_str() cuts the text at its first NUL before conversion.
  return text::WideToAnsi(std::u16string_view(s.c_str()));
}

bool Utils::createDirectory(const std::u16string& path) {
  const std::string given = utf8(path);
  std::string dir = given;
  if (dir.empty() || dir.back() != '/') dir += '/';
  // The existence test drops the trailing '/', except when the path is just "/".
  if (fsys::Exists(dir.size() > 1 ? dir.substr(0, dir.size() - 1) : dir)) return true;
  auto attempt = [](const std::string& p) {
    const int rc = fsys::MakeDirectory(p);
    // EEXIST counts as success, so a folder made by another process in between does no harm.
    return rc == 0 || rc == EEXIST;
  };
  if (attempt(dir)) return true;
  // One level of parent: the given path cut before its last separator (for
  // a path given with a trailing '/', that is the folder itself).
  const size_t slash = given.rfind('/');
  // A slash at index 0 means the parent would be the root, which is never made here.
  if (slash == std::string::npos || slash == 0) return false;
  // Example: for "a/b/c" with "a" present, this makes "a/b" and then "a/b/c/"; if "a" is missing
  // too, it fails, since only one parent level is made.
  if (fsys::MakeDirectory(given.substr(0, slash)) != 0) return false;
  return attempt(dir);
}

namespace {

// Empties and removes dir (ending in '/'); false when a sub-folder could not
// be emptied.
bool deleteTree(const std::string& dir) {
  // result turns false only when a sub-folder fails. A file that cannot be deleted leaves it true,
  // whether or not the rename below succeeds.
  bool result = true;
  std::vector<fsys::Entry> entries;
  // Listed without the trailing '/', so that a folder swapped for a link in
  // the meantime is not opened through it.
  if (fsys::ListDirectory(dir.substr(0, dir.size() - 1), &entries)) {
    for (const fsys::Entry& entry : entries) {
      const std::string path = dir + entry.name;
      if (entry.isDirectory) {
        if (!deleteTree(path + "/")) {
          result = false;
          // Stops at the first failing sub-folder, so the remaining entries of this folder stay,
          // and removing it below cannot succeed.
          break;
        }
        continue;
      }
      // A file, or a link (removed itself, never what it points to).
      if (fsys::DeleteFile(path)) continue;
      // A file that cannot be deleted is renamed with a "_d_<hex ticks>" suffix and marked for
      // deletion at reboot, so its name is free at once.
      char suffix[32];
      std::snprintf(suffix, sizeof(suffix), "_d_%x", tickCount());
      const std::string moved = path + suffix;
      if (fsys::Rename(path, moved)) fsys::DeleteAtReboot(moved);
    }
  }
  // Tried even after a failure; its own outcome is not reported, only the sub-folder result.
  fsys::RemoveDirectory(dir);
  return result;
}

}  // namespace

bool Utils::deleteDirectory(const std::u16string& folder) {
  if (folder.empty()) return false;
  // Files left over from before the last restart go first.
  fsys::RunPendingDeletes();
  std::string dir = utf8(folder);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // A link given as the folder is removed itself; its target is left alone.
  if (fsys::IsLink(dir)) return fsys::DeleteFile(dir);
  return deleteTree(dir + "/");
}

// Breadth-first, so a folder's files come before those of its sub-folders. Folders that cannot be
// listed are skipped. files is appended to, not cleared, and the return value counts only the
// paths appended in this call.
int Utils::listFilesByTime(const std::string& folder, std::vector<std::string>& files) {
  int count = 0;
  std::deque<std::string> queue{folder};
  while (!queue.empty()) {
    const std::string current = queue.front();
    queue.pop_front();
    std::vector<fsys::Entry> entries;
    if (!fsys::ListDirectory(current, &entries)) continue;
    for (const fsys::Entry& entry : entries) {
      // folder is joined with '/' as given, so a trailing '/' in it yields a doubled separator in
      // every path.
      const std::string path = current + "/" + entry.name;
      if (entry.isDirectory) {
        queue.push_back(path);
      } else {
        ++count;
        files.push_back(path);
      }
    }
  }
  return count;
}

namespace {

// A creation time as the decimal number of its local date and time to the
// millisecond (yyyymmddhhmmssmmm), the order key of pruning.
int64_t creationKey(int64_t nanoseconds) {
  const time_t seconds = static_cast<time_t>(nanoseconds / 1000000000);
  const int milliseconds = static_cast<int>((nanoseconds / 1000000) % 1000);
  struct tm local = {};
  // 0 when the conversion fails, which sorts before every real time.
  if (!localtime_r(&seconds, &local)) return 0;
  char text[64];
  // At most seventeen digits fit an int64_t. The digits sort like the times they stand for, so the
  // std::map in pruneFilesByTime puts the oldest first. Example: 3 s and 5 ms past a whole minute
  // end the key in 03005.
  std::snprintf(text, sizeof(text), "%d%02d%02d%02d%02d%02d%03d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                milliseconds);
  return std::strtoll(text, nullptr, 10);
}

std::string normalPath(const std::string& path) {
  // Purely lexical: "a/./b" and "a/b" match, but links are not resolved, so two spellings through
  // a link do not match.
  return std::filesystem::path(path).lexically_normal().string();
}

}  // namespace

void Utils::getFileTime(const std::u16string& subFolder, int keep,
                        const std::vector<std::string>& keepPaths) {
  // Nothing happens when the product's image cache path is not set.
  std::string root = text::WideToAnsi(readReg(u"imgCachePath"));
  if (root.empty()) return;
  if (root.back() != '\\' && root.back() != '/') root += '/';
  // The subfolder is converted to the ANSI code page like the root, so both parts of the path
  // share one encoding.
  pruneFilesByTime(root + wideToAnsi(subFolder), keep, keepPaths, fsys::CreationTime);
}

void Utils::removeLeftTemporaries() {
  std::vector<std::string> folders;
  const std::string data = appDataDir();
  if (!data.empty()) {
    // The three folders under the data folder come first, then the registry's own folders and the
    // image cache's screensaver folder.
    for (const char* sub : {"dat", "config", "tv"}) folders.push_back(data + sub);
  }
  for (const std::string& registryFolder : {registry::PersistentFolder(), registry::VolatileFolder()}) {
    if (!registryFolder.empty()) folders.push_back(registryFolder);
  }
  std::string cache = text::WideToAnsi(readReg(u"imgCachePath"));
  if (!cache.empty()) {
    if (cache.back() != '\\' && cache.back() != '/') cache += '/';
    folders.push_back(cache + "screensaver");
  }
  for (const std::string& folder : folders) {
    // Only folders where something was removed are logged.
    if (const int removed = fsys::RemoveLeftTemporaries(folder)) {
      LOG_INFO("removed %d temporary files left in %s", removed, folder.c_str());
    }
  }
}

void Utils::pruneFilesByTime(const std::string& folder, int keep,
                             const std::vector<std::string>& keepPaths,
                             const std::function<int64_t(const std::string&)>& creationTime) {
  std::vector<std::string> files;
  listFilesByTime(folder, files);
  // Keys are unique: of files created in the same millisecond only the first
  // is entered.
  std::map<int64_t, std::string> byTime;
  for (const std::string& file : files) {
    // A file whose creation time cannot be read (a negative value) gets key 0, the oldest
    // possible, so it is pruned first; several such files share key 0 and only the first is
    // entered.
    int64_t key = 0;
    const int64_t nanoseconds = creationTime(file);
    if (nanoseconds < 0) {
      LOG_ERROR("error");
    } else {
      key = creationKey(nanoseconds);
    }
    byTime.emplace(key, file);
  }
  // A negative keep counts as zero, which makes every entered file a candidate.
  if (keep < 0) keep = 0;
  if (byTime.size() <= static_cast<size_t>(keep)) return;
  std::set<std::string> kept;
  for (const std::string& path : keepPaths) {
    if (!path.empty()) kept.insert(normalPath(path));
  }
  // Oldest first; a file still in use stays and counts among those kept.
  size_t excess = byTime.size() - static_cast<size_t>(keep);
  // Example: 10 entered files and keep 3 give excess 7. A kept path among the oldest is skipped
  // without lowering excess, so the next older file is deleted in its place. Files that were never
  // entered (same-millisecond twins) are never deleted.
  for (auto it = byTime.begin(); excess > 0 && it != byTime.end(); ++it) {
    if (kept.count(normalPath(it->second))) continue;
    // excess drops even when the file is already gone or cannot be deleted, so such a file still
    // uses up one deletion.
    if (fsys::Exists(it->second)) fsys::DeleteFile(it->second);
    --excess;
  }
}

bool Utils::runApp(const std::u16string& exe, const std::u16string& args) {
  std::vector<std::string> argv;
  // The whole argument text goes in as one argv entry and is not split on blanks.
  if (!args.empty()) argv.push_back(utf8(args));
  const int error = process::Spawn(utf8(exe), argv);
  if (error == 0) {
    LOG_INFO("success");
    return true;
  }
  LOG_ERROR("KFunction::RunApp CreateProcessW error:%d, wait:%d, show:%d, path:%s, cmd:%s", error,
            0, 1, utf8(exe).c_str(), utf8(args).c_str());
  return false;
}

void Utils::openMainApp(const std::u16string& command) {
  std::u16string path = getExeDir();
  // A separator is added only when the folder does not already end in '/' or '\\'.
  if (!path.empty() && !endsWithSeparator(path)) path += u'/';
  path += u"veskrazorov.exe";
  if (fsys::Exists(utf8(path))) {
    LOG_INFO("modulePath = %s, cmd = %s", wideToAnsi(path).c_str(), wideToAnsi(command).c_str());
    runApp(path, command);
  } else {
    LOG_ERROR("veskmain.exe not found!");
  }
}

BOOL Utils::enumWorkerWindowProc(HWND hwnd, LPARAM) {
  // For a top-level window holding SHELLDLL_DefView, the next top-level WorkerW after it is
  // recorded. Returning TRUE keeps the enumeration going, so a later match overwrites an earlier
  // one.
  if (winsys::FindWindowEx(hwnd, nullptr, u"SHELLDLL_DefView", nullptr)) {
    g_hWorkerW.store(winsys::FindWindowEx(nullptr, hwnd, u"WorkerW", nullptr));
  }
  return TRUE;
}

bool Utils::sendCopyData(HWND target, const std::string& text, unsigned timeoutMs) {
  COPYDATASTRUCT cds;
  cds.dwData = 0;
  // cbData includes the terminating NUL, so the receiver gets a complete C string.
  cds.cbData = static_cast<DWORD>(text.size() + 1);
  cds.lpData = const_cast<char*>(text.c_str());
  LRESULT result = 0;
  // With a timeout, a receiver that does not answer makes this return false after timeoutMs
  // instead of blocking the caller.
  return winsys::SendMessageTimeout(target, WM_COPYDATA, reinterpret_cast<WPARAM>(target),
                                    reinterpret_cast<LPARAM>(&cds), SMTO_NORMAL, timeoutMs,
                                    &result) != FALSE;
}

HWND Utils::findWorkerWindow() {
  // Every search starts from nothing, so a window gone since the last one is
  // never handed out.
  g_hWorkerW.store(nullptr);
  winsys::EnumWindows([](HWND hwnd) { return enumWorkerWindowProc(hwnd, 0) != FALSE; });
  return g_hWorkerW.load();
}

// The result of the last findWorkerWindow, without a new search; null before the first one.
HWND Utils::workerWindow() { return g_hWorkerW.load(); }

std::u16string Utils::readReg(const std::u16string& name) {
  LOG_ERROR("count = %d", 2);
  // Takes the value from the first view that has it. A value that exists but cannot be read gives
  // an empty string without trying the other view.
  for (registry::View view : kViews) {
    std::u16string text;
    switch (readString(registry::Hive::kLocalMachine, kProductKey, view, name, &text)) {
      case ValueRead::kNotThere: continue;
      case ValueRead::kFailed: return {};
      case ValueRead::kRead: return text;
    }
  }
  return {};
}

// RegKey::open creates the key when it is missing; false when the key cannot be opened or created,
// or when the write fails.
static bool writeString(registry::Hive hive, const char16_t* path, const std::u16string& name,
                        const std::u16string& value) {
  RegKey key;
  if (!key.open(hive, path)) return false;
  key.m_lStatus = registry::SetValue(key.m_hKey, name, value);
  return key.m_lStatus == registry::kSuccess;
}

bool Utils::writeReg(const std::u16string& name, const std::u16string& value) {
  return writeString(registry::Hive::kLocalMachine, kProductKey, name, value);
}

bool Utils::writeDesktopReg(const std::u16string& name, const std::u16string& value) {
  return writeString(registry::Hive::kCurrentUser, kDesktopKey, name, value);
}

void Utils::readLockScreenConfig(std::u16string& ssPath, std::u16string& ssId,
                                 std::u16string& ssUrl, bool& voiced) {
  std::u16string dir;
  getAppDataDir(dir);
  const std::string ini = utf8(dir) + kIniFile;
  // A missing setting reads as "1" for each of the three texts; ssVoiced is true only when the
  // stored number is exactly 1.
  ssPath = wide(profile::GetString("lockscreen", "ssPath", "1", kPathBuffer, ini));
  ssId = wide(profile::GetString("lockscreen", "ssId", "1", kPathBuffer, ini));
  ssUrl = wide(profile::GetString("lockscreen", "ssUrl", "1", kPathBuffer, ini));
  voiced = profile::GetInt("lockscreen", "ssVoiced", 0, ini) == 1;
}

void Utils::initDefaultConfig() {
  std::u16string dir;
  getAppDataDir(dir);
  // The lambda captures the task by value, so both paths live on until it runs later on the misc
  // thread.
  ConfigFileTask task{dir + wide(kIniFile), dir};
  nbase::ThreadManager::PostTask(kThreadGlobalMisc, [task] { task.run(); });
}

void ConfigFileTask::run() const {
  const std::string ini = utf8(m_iniPath);
  // An existing file is left as it is, so its values are never reset to the defaults.
  if (fsys::Exists(ini)) return;
  fsys::MakeDirectories(utf8(m_dataDir) + "config", 0700);
  profile::WriteString("DataConfig", "InterceptedPacket", "0", ini);
  profile::WriteString("LogConfig", "UltoPlayerLogDebug", "0", ini);
}

// ---------------------------------------------------------------- identity

std::string Utils::createGuid() {
  // getrandom fills all 16 bytes; on a short read or an error, std::random_device refills every
  // one of them.
  uint8_t b[16];
  if (getrandom(b, sizeof(b), 0) != static_cast<ssize_t>(sizeof(b))) {
    std::random_device device;
    for (uint8_t& x : b) x = static_cast<uint8_t>(device());
  }
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4: random
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // the standard variant
  char text[40];
  // 32 hex digits and 4 dashes make 36 characters, which fit the 40-byte buffer with the NUL.
  std::snprintf(text, sizeof(text),
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return text;
}

std::string Utils::readMachineGuid(const std::u16string& valueName) {
  for (registry::View view : kViews) {
    std::u16string text;
    switch (readString(registry::Hive::kLocalMachine, kCryptographyKey, view, valueName, &text)) {
      case ValueRead::kNotThere: continue;
      case ValueRead::kFailed: return {};
      // The "-win32" suffix is added only to a value that was read; every other outcome returns an
      // empty string.
      case ValueRead::kRead: return text::WideToAnsi(text) + "-win32";
    }
  }
  return {};
}

std::string Utils::getDid() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_strDid.empty()) {
    // MachineNewGuid is preferred, and MachineGuid is tried only when that gives nothing. An empty
    // result is not cached, so the next call tries again.
    m_strDid = readMachineGuid(u"MachineNewGuid");
    if (m_strDid.empty()) m_strDid = readMachineGuid(u"MachineGuid");
  }
  return m_strDid;
}

std::string Utils::getMac() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_strMac.empty()) {
    std::string address;
    getMacAddress(address);
    // Example: 00-1a-2b-3c-4d-5e becomes 001A2B3C4D5E; the fallback "unknowuser00" becomes
    // UNKNOWUSER00.
    address.erase(std::remove(address.begin(), address.end(), '-'), address.end());
    for (char& c : address) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    m_strMac = address;
  }
  return m_strMac;
}

// Sources are tried in a fixed order, and the first hit wins: NetBIOS adapters with a good status
// and a non-zero address, SNMP Ethernet rows, Ethernet adapters, then any adapter with a six-byte
// address.
bool Utils::getMacAddress(std::string& out) {
  const sysinfo::Sources sources = sysinfo::CurrentSources();
  if (sources.netbios) {
    if (auto adapters = sources.netbios()) {
      for (const sysinfo::NetbiosAdapter& a : *adapters) {
        if (a.statusOk && a.address.size() >= 6 && !allZero(a.address.data())) {
          out = formatMac(a.address.data());
          return true;
        }
      }
    }
  }
  if (getMacAddressBySnmp(out)) return true;
  if (sources.adaptersInfo) {
    if (auto adapters = sources.adaptersInfo()) {
      for (const sysinfo::Adapter& a : *adapters) {
        if (a.type == sysinfo::kTypeEthernet && a.address.size() == 6) {
          out = formatMac(a.address.data());
          return true;
        }
      }
    }
  }
  if (sources.adaptersAddresses) {
    if (auto adapters = sources.adaptersAddresses()) {
      for (const sysinfo::Adapter& a : *adapters) {
        if (a.address.size() == 6) {
          out = formatMac(a.address.data());
          return true;
        }
      }
    }
  }
  out = "unknowuser00";
  return false;
}

bool Utils::getMacAddressBySnmp(std::string& out) {
  const sysinfo::Sources sources = sysinfo::CurrentSources();
  if (!sources.snmp) return false;
  const auto rows = sources.snmp();
  if (!rows) return false;
  for (const sysinfo::SnmpRow& row : *rows) {
    if (row.ifType != sysinfo::kTypeEthernet || !row.physAddress) continue;
    const std::string& address = *row.physAddress;
    // A dial-up adapter, or none at all.
    if (address.compare(0, 5, std::string("DEST\0", 5)) == 0) continue;
    if (address.size() < 6) continue;
    const auto* bytes = reinterpret_cast<const uint8_t*>(address.data());
    if (allZero(bytes)) continue;
    out = formatMac(bytes);
    return true;
  }
  return false;
}

std::string Utils::productValue(const char16_t* name, std::string& cache) {
  std::lock_guard<std::mutex> lock(m_lock);
  // A cached value is returned at once; an empty result is not cached, so a missing value is
  // looked up again on every call.
  if (!cache.empty()) return cache;
  for (registry::View view : kViews) {
    std::u16string text;
    const ValueRead read =
        readString(registry::Hive::kLocalMachine, kProductKeyWithSeparator, view, name, &text);
    // kFailed ends the search like kRead does, but leaves the cache empty.
    if (read == ValueRead::kNotThere) continue;
    if (read == ValueRead::kRead) cache = text::Utf16ToUtf8(text);
    break;
  }
  return cache;
}

std::string Utils::getVersion() { return productValue(u"ver", m_strVersion); }
std::string Utils::getResVersion() { return productValue(u"res", m_strResVersion); }
std::string Utils::getChannel() { return productValue(u"dch", m_strChannel); }

std::string Utils::getUuid() {
  // Empty when the stored user info is missing or not a JSON object, or when its uuid is an array
  // or an object; a number or bool uuid is turned into text by asString.
  const std::string info = DesktopDataStore::GetInstance()->getValue(StorageKey::kUserInfo, "");
  if (info.empty()) return {};
  Json::Value root;
  if (!parseJson(info, &root) || !root.isObject()) return {};
  const Json::Value& uuid = root["uuid"];
  if (uuid.isArray() || uuid.isObject()) return {};
  return uuid.asString();
}

std::string Utils::getOsName() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_strOsName.empty()) m_strOsName = queryOsName();
  return m_strOsName;
}

namespace {

std::optional<sysinfo::OsVersion> osVersionRecord() {
  const sysinfo::Sources sources = sysinfo::CurrentSources();
  if (!sources.osVersion) return std::nullopt;
  return sources.osVersion();
}

}  // namespace

std::string Utils::queryOsName() {
  const auto version = osVersionRecord();
  return version ? osNameFor(*version) : std::string();
}

std::string Utils::osNameFor(const sysinfo::OsVersion& v) {
  // productType 1 selects the workstation name; any other value selects the server name.
  const bool workstation = v.productType == 1;
  std::string name;
  if (v.major == 4) {
    if (v.minor == 0 && v.platformId == 2) name = "Microsoft Windows NT 4.0";
    if (v.minor == 0 && v.platformId == 1) name = "Microsoft Windows 95";
    if (v.minor == 10) name = "Microsoft Windows 98";
    if (v.minor == 90) name = "Microsoft Windows Me";
  } else if (v.major == 5) {
    if (v.minor == 0) name = "Microsoft Windows 2000";
    if (v.minor == 1) name = "Microsoft Windows XP";
    if (v.minor == 2) {
      if (workstation && v.processorArchitecture == 9) {
        name = "Microsoft Windows XP Professional x64 Edition";
      } else if (v.suiteMask == 0x8000) {
        name = "Microsoft Windows Home Server";
      } else if (v.serverR2) {
        name = "Microsoft Windows Server 2003 R2";
      } else {
        name = "Microsoft Windows Server 2003";
      }
    }
  } else if (v.major == 6) {
    static const char* const kNames[][2] = {
        {"Microsoft Windows Vista", "Microsoft Windows Server 2008"},
        {"Microsoft Windows 7", "Microsoft Windows Server 2008 R2"},
        {"Microsoft Windows 8", "Microsoft Windows Server 2012"},
        {"Microsoft Windows 8.1", "Microsoft Windows Server 2012 R2"},
    };
    // minor 0 to 3 index the rows; a higher minor leaves the name empty.
    if (v.minor < 4) name = kNames[v.minor][workstation ? 0 : 1];
  } else if (v.major == 10 && v.minor == 0) {
    name = workstation ? "Microsoft Windows 10" : "Microsoft Windows Server 2016";
  }
  // A version not matched above gives the fixed unknown-OS text, with no build or architecture
  // added.
  if (name.empty()) return kUnknownOsName;
  if (v.build != 0) name += "." + std::to_string(v.build);
  // Example: major 6, minor 1, workstation, build 7601, architecture 9 gives "Microsoft Windows
  // 7.7601x64"; the architecture follows with no separator.
  name += (v.processorArchitecture == 9 || v.processorArchitecture == 6) ? "x64" : "x32";
  return name;
}

std::string Utils::getOsVersion() {
  const auto v = osVersionRecord();
  if (!v) return {};
  // Unlike getOsName, this is not cached and is read again on every call.
  char text[48];
  std::snprintf(text, sizeof(text), "%d.%d.%d", static_cast<int>(v->major),
                static_cast<int>(v->minor), static_cast<int>(v->build));
  return text;
}

std::string Utils::getGpuName() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_strGpuName.empty()) {
    const sysinfo::Sources sources = sysinfo::CurrentSources();
    if (sources.gpuName) {
      // A failed query leaves the member empty, so the next call asks again.
      if (auto name = sources.gpuName()) m_strGpuName = text::WideToAnsi(*name);
    }
  }
  return m_strGpuName;
}

std::string Utils::getCrashInfo() {
  const int64_t now = nowMilliseconds();
  // now is in milliseconds, while civilTimeAt takes whole seconds, so it is divided by 1000.
  return currentCrashRecord().text(now, civilTimeAt(now / 1000, utcOffsetNow()));
}
