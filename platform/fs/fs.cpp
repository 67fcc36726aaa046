/*
 * Wraps POSIX calls for the program's file work, using lstat, AT_SYMLINK_NOFOLLOW and O_NOFOLLOW
 * where entries are examined, so a link is judged as itself. ReadFile, SplitLines and
 * WriteFileAtomic carry the pending-delete list. DeleteAtReboot appends a line of boot id, tab and
 * path; RunPendingDeletes unlinks the paths recorded in other boots and drops their lines. Both
 * run under one mutex, so their read-modify-write cycles do not interleave within the process.
 * Only DeleteFile consults the filter installed by SetDeleteFilter.
 */
#include "platform/fs/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace fsys {

namespace {

// Guards only g_deleteFilter. DeleteFile holds it while calling the filter, so a filter that
// called SetDeleteFilter would lock itself.
std::mutex g_filterMutex;
std::function<bool(const std::string&)> g_deleteFilter;

std::mutex g_pendingMutex;

// Trailing line ends are cut so the id compares equal to the text stored before the tab. When the
// file cannot be read the id is "unknown", which matches every line also written while it was
// unreadable.
std::string CurrentBootId() {
  std::string id;
  if (!ReadFile("/proc/sys/kernel/random/boot_id", &id)) return "unknown";
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  return id;
}

}  // namespace

bool Exists(const std::string& path) {
  struct stat st;
  return !path.empty() && lstat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return !path.empty() && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsLink(const std::string& path) {
  struct stat st;
  return !path.empty() && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

int MakeDirectory(const std::string& path) {
  if (path.empty()) return ENOENT;
  return mkdir(path.c_str(), 0755) == 0 ? 0 : errno;
}

bool MakeDirectories(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  // The search starts at 1 so that a leading '/' does not yield an empty prefix. Errors such as
  // EEXIST are ignored, and only the final IsDirectory decides. Example: /a/b/c tries /a, then
  // /a/b, then /a/b/c.
  for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
    mkdir(path.substr(0, pos).c_str(), mode);
  }
  mkdir(path.c_str(), mode);
  return IsDirectory(path);
}

bool RemoveDirectory(const std::string& path) { return rmdir(path.c_str()) == 0; }

bool DeleteFile(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(g_filterMutex);
    // The filter can veto the unlink; the lock is released before the system call.
    if (g_deleteFilter && !g_deleteFilter(path)) return false;
  }
  return unlink(path.c_str()) == 0;
}

bool Rename(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}

bool ListDirectory(const std::string& path, std::vector<Entry>* entries) {
  // O_DIRECTORY with O_NOFOLLOW fails on a link, even one to a folder. The fd passes to the DIR
  // and is closed by closedir.
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return false;
  }
  while (dirent* d = readdir(dir)) {
    const std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    Entry entry;
    entry.name = name;
    struct stat st;
    // lstat-like: the entry itself, never what a link points to.
    if (fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.isDirectory = S_ISDIR(st.st_mode);
    }
    // An entry whose fstatat failed is still listed, with isDirectory false.
    entries->push_back(std::move(entry));
  }
  closedir(dir);
  return true;
}

int64_t CreationTime(const std::string& path) {
#ifdef STATX_BTIME
  struct statx sx;
  // Takes the birth time when stx_mask reports one, else the modification time from the same call;
  // a failing statx falls through to lstat. Example: 2 s and 5 ns give 2000000005.
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &sx) == 0) {
    const statx_timestamp& t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
  }
#endif
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

bool ReadFile(const std::string& path, std::string* data, int* error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = errno;
    return false;
  }
  std::string content;
  char buffer[16384];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0) {
      // EINTR retries the read. On any other error the partial content is dropped and *data is
      // left as it was.
      if (errno == EINTR) continue;
      if (error) *error = errno;
      close(fd);
      return false;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  *data = std::move(content);
  return true;
}

std::vector<std::string> SplitLines(const std::string& content) {
  std::vector<std::string> lines;
  size_t start = 0;
  // An empty string gives no lines, and a final '\n' adds no empty line: "a\nb\n" gives a and b,
  // while "a\n\nb" gives a, an empty line, then b.
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    lines.push_back(content.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool WriteFileAtomic(const std::string& path, const std::string& data, int* error) {
  static std::atomic<unsigned> counter{0};
  // The pid and a per-process counter keep temporary names apart. O_EXCL makes creation fail
  // rather than reuse a file already there.
  const std::string tmp = path + ".tmp." + std::to_string(getpid()) + "." +
                          std::to_string(counter.fetch_add(1));
  // Used only once the temporary file exists, so a failed open never unlinks a name this call did
  // not create.
  auto fail = [&](int err) {
    if (error) *error = err;
    unlink(tmp.c_str());
    return false;
  };
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    if (error) *error = errno;
    return false;
  }
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      close(fd);
      return fail(err);
    }
    done += static_cast<size_t>(n);
  }
  // fsync puts the data on disk before the rename makes the name point at it; close can report a
  // deferred write error, so its result counts too.
  if (fsync(fd) != 0 || close(fd) != 0) return fail(errno);
  if (rename(tmp.c_str(), path.c_str()) != 0) return fail(errno);
  return true;
}

std::string ConfigFolder() {
  std::string root;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // XDG_CONFIG_HOME is used only when absolute. Otherwise HOME is tried, then the password
  // database, and "/.config" is added to whichever answers.
  if (xdg && xdg[0] == '/') {
    root = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home && home[0]) {
      root = home;
    } else if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
      root = pw->pw_dir;
    }
    if (root.empty()) return {};
    root += "/.config";
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root + "/VOROZUZ/";
}

std::string PendingDeleteList() {
  const std::string folder = ConfigFolder();
  return folder.empty() ? std::string() : folder + "pending-delete.txt";
}

bool DeleteAtReboot(const std::string& path) {
  const std::string list = PendingDeleteList();
  // A path holding '\n' is refused because each line holds one entry. The whole list is rewritten
  // with the new line appended; a missing list reads as empty.
  if (list.empty() || path.empty() || path.find('\n') != std::string::npos) return false;
  std::lock_guard<std::mutex> lock(g_pendingMutex);
  MakeDirectories(ConfigFolder(), 0700);
  std::string content;
  ReadFile(list, &content);
  if (!content.empty() && content.back() != '\n') content += '\n';
  content += CurrentBootId() + "\t" + path + "\n";
  return WriteFileAtomic(list, content);
}

void RunPendingDeletes() {
  const std::string list = PendingDeleteList();
  if (list.empty()) return;
  std::lock_guard<std::mutex> lock(g_pendingMutex);
  std::string content;
  if (!ReadFile(list, &content)) return;
  const std::string boot = CurrentBootId();
  std::string keep;
  bool changed = false;
  // Lines without a tab are dropped, and lines from the current boot are kept. Any other line's
  // path is unlinked unless it is a real folder, and its line is dropped whether the unlink worked
  // or not. The list is rewritten only when some line was dropped.
  for (const std::string& line : SplitLines(content)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      changed = true;
      continue;
    }
    if (line.compare(0, tab, boot) == 0) {
      keep += line + "\n";
      continue;
    }
    // Recorded during an earlier boot: its time has come. Only a file or a
    // link is removed, never a folder.
    const std::string path = line.substr(tab + 1);
    if (!IsDirectory(path)) unlink(path.c_str());
    changed = true;
  }
  if (changed) WriteFileAtomic(list, keep);
}

void SetDeleteFilter(std::function<bool(const std::string& path)> allow) {
  std::lock_guard<std::mutex> lock(g_filterMutex);
  g_deleteFilter = std::move(allow);
}

}  // namespace fsys
