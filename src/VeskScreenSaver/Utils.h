#pragma once
// The process-wide helper: the product's folders, the settings file, the
// registry values, starting sibling programs, the device identity (computed
// once and kept) and the quitting flag.
//
// Wide texts are UTF-16; narrow texts are in the ANSI code page unless a
// function says otherwise. Paths use '/'.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/sysinfo/sysinfo.h"
#include "platform/wintypes/wintypes.h"

// An open registry key and the status of the last call made on it.
class RegKey {
 public:
  RegKey() = default;
  ~RegKey() { close(); }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;

  // Opens the key in the process's own view, creating it volatile when it
  // does not exist. True when either succeeded.
  bool open(registry::Hive root, const std::u16string& subkey);
  void close();

  registry::Handle m_hKey = nullptr;
  LONG m_lStatus = registry::kSuccess;
};

// True when the process is a 32-bit process on a 64-bit system; asked once.
bool isWow64Process();

// Writes the default settings file when it is missing (thread 1).
struct ConfigFileTask {
  std::u16string m_iniPath;
  std::u16string m_dataDir;
  void run() const;
};

class Utils {
 public:
  static Utils* GetInstance();

  Utils();
  virtual ~Utils();
  Utils(const Utils&) = delete;
  Utils& operator=(const Utils&) = delete;

  // Paths and files.
  // The data folder ("<application data>/砚舟壁纸/VOROZUZ/"), created; out is
  // empty and the result false when there is no application-data folder.
  bool getAppDataDir(std::u16string& out);
  // The data folder + "tv/" (not created).
  bool getTvDir(std::u16string& out);
  // The executable's folder with its trailing separator ("" when unknown).
  std::u16string getExeDir();
  // The executable's full path.
  std::u16string getModulePath();
  static std::string wideToAnsi(const std::u16string& wide);
  // Makes one folder, and at most its missing parent; true when something
  // already exists at path.
  static bool createDirectory(const std::u16string& path);
  // Empties and removes a folder tree (folder ends with '/'). A file that
  // cannot be deleted is renamed "<name>_d_<hex ticks>" and deleted after the
  // next restart. Links are removed, never followed (folder itself being a
  // link, the link alone goes).
  static bool deleteDirectory(const std::u16string& folder);
  // Appends the path of every file under folder (breadth first, links not
  // followed) to files; returns how many were appended.
  static int listFilesByTime(const std::string& folder, std::vector<std::string>& files);
  // Prunes the image cache's sub-folder (and its sub-folders) to its keep
  // newest files by creation time; files named in keepPaths are never
  // deleted. Nothing happens without an image cache root.
  void getFileTime(const std::u16string& subFolder, int keep,
                   const std::vector<std::string>& keepPaths = {});
  // Deletes the temporary files that a process killed while writing left
  // in the data folder's "dat/", "config/" and "tv/", in the registry
  // folders and in the image cache's "screensaver/" (thread 1, at start).
  void removeLeftTemporaries();
  // The pruning of one folder, with the creation time (nanoseconds since the
  // epoch, -1 when unknown) read through creationTime.
  static void pruneFilesByTime(const std::string& folder, int keep,
                               const std::vector<std::string>& keepPaths,
                               const std::function<int64_t(const std::string&)>& creationTime);

  // Processes and windows.
  // Starts exe with args as its one argument (none when args is empty),
  // without waiting.
  bool runApp(const std::u16string& exe, const std::u16string& args);
  // Starts the product's settings program from the executable folder.
  void openMainApp(const std::u16string& command);
  // For a top-level window with a "SHELLDLL_DefView" child, remembers the
  // next top-level "WorkerW" window after it. Always TRUE (the last wins).
  static BOOL enumWorkerWindowProc(HWND hwnd, LPARAM lParam);
  // A fresh search over every top-level window with enumWorkerWindowProc.
  static HWND findWorkerWindow();
  // What the last search found.
  static HWND workerWindow();

  // Sends text (with its NUL) as WM_COPYDATA to another process's window,
  // wParam its own handle; false when it is not taken within timeoutMs.
  static bool sendCopyData(HWND target, const std::string& text, unsigned timeoutMs);

  // Registry.
  std::u16string readReg(const std::u16string& name);
  bool writeReg(const std::u16string& name, const std::u16string& value);
  bool writeDesktopReg(const std::u16string& name, const std::u16string& value);

  // Settings.
  void readLockScreenConfig(std::u16string& ssPath, std::u16string& ssId, std::u16string& ssUrl,
                            bool& voiced);
  void initDefaultConfig();

  // Device and system identity.
  std::string createGuid();
  std::string getDid();
  std::string readMachineGuid(const std::u16string& valueName);
  std::string getMac();
  bool getMacAddress(std::string& out);
  bool getMacAddressBySnmp(std::string& out);
  std::string getVersion();     // UTF-8
  std::string getResVersion();  // UTF-8
  std::string getChannel();     // UTF-8
  std::string getUuid();
  std::string getOsName();
  std::string queryOsName();
  std::string getOsVersion();
  std::string getGpuName();
  // The crash record handed to the upload program, for now.
  std::string getCrashInfo();
  // The name for a version record ("" never; the unrecognised text instead).
  static std::string osNameFor(const sysinfo::OsVersion& version);

  // Set once when the screensaver ends; everything that must stop reads it.
  static std::atomic<bool> m_bExiting;

 private:
  std::string productValue(const char16_t* name, std::string& cache);

  std::mutex m_lock;  // guards the identity cache
  std::string m_strMac;
  std::string m_strVersion;
  std::string m_strResVersion;
  std::string m_strChannel;
  std::string m_strGpuName;
  std::string m_strOsName;
  std::string m_strDid;
};

// The unrecognised operating-system name, in the Chinese code page (GBK).
extern const char kUnknownOsName[];
