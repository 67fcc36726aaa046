#pragma once
// Files and folders as the program's own code needs them. Paths are UTF-8.
// Nothing here follows a symbolic link: a link is an entry of its own, never
// the folder or file it points to.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fsys {

// True when anything (file, folder, link) exists at path.
bool Exists(const std::string& path);
// True when a real folder (not a link to one) exists at path.
bool IsDirectory(const std::string& path);
// True when path is a symbolic link (whatever it points to, if anything).
bool IsLink(const std::string& path);

// Makes one folder. 0 on success, else the errno (EEXIST when something is
// already there).
int MakeDirectory(const std::string& path);
// Makes every missing folder on path with the given mode; true when the
// folder is there afterwards.
bool MakeDirectories(const std::string& path, unsigned mode = 0755);
// Removes an empty folder.
bool RemoveDirectory(const std::string& path);
// Removes a file or a link (the link itself).
bool DeleteFile(const std::string& path);
bool Rename(const std::string& from, const std::string& to);

struct Entry {
  std::string name;
  bool isDirectory = false;  // a real folder; a link to one is not
};
// The entries of a folder without "." and "..", in the system's order.
bool ListDirectory(const std::string& path, std::vector<Entry>* entries);

// The creation time in nanoseconds since the epoch (the modification time
// where the file system keeps no birth time); -1 when it cannot be read.
int64_t CreationTime(const std::string& path);

// Reads a whole file. On failure *error holds the errno (ENOENT: missing).
bool ReadFile(const std::string& path, std::string* data, int* error = nullptr);
// The lines of a file's text, without their '\n' (a '\r' before it stays).
std::vector<std::string> SplitLines(const std::string& content);
// Replaces a file's content in one step: a temporary file in the same folder
// is written and renamed over it, so readers see the old or the new content,
// never a part. On failure *error holds the errno.
bool WriteFileAtomic(const std::string& path, const std::string& data, int* error = nullptr);

// Files that could not be deleted now are deleted at the next start of the
// program after the machine restarts: DeleteAtReboot records the path with the
// current boot's id; RunPendingDeletes deletes the files recorded during an
// earlier boot and keeps the rest. The list lives beside the registry files.
bool DeleteAtReboot(const std::string& path);
void RunPendingDeletes();
// The list's file (for tests and the README).
std::string PendingDeleteList();

// Test seam: when set, DeleteFile asks it first and fails when it returns
// false, as for a file that another process holds open.
void SetDeleteFilter(std::function<bool(const std::string& path)> allow);

// The product's folder under the user's configuration root:
// $XDG_CONFIG_HOME (default ~/.config) + "/VOROZUZ/"; "" when there is none.
std::string ConfigFolder();

}  // namespace fsys
