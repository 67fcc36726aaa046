/*
 * Reads the whole profile file under a process-wide lock, splits it into lines with any leading
 * byte-order mark dropped, and lets Find locate the first section of a name and the first key in
 * it. GetString and GetInt parse what Lookup returns. WriteStrings reads, edits and writes back
 * the line list while holding the lock, so writes from this process never interleave. Lines that
 * are not section or key lines are carried through untouched.
 */
#include "platform/profile/profile.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/log/log.h"
#include "platform/text/textconv.h"

namespace profile {

namespace {

// Taken around each file read, and across the whole read, edit and write of WriteStrings, so a
// write never loses another thread's keys.
std::mutex g_mutex;

// Larger files are no settings files of this product: damaged.
constexpr size_t kMaxFileBytes = 1024 * 1024;

// Reads the file; a missing one is empty. False, with a log line, when it is
// there but cannot be read whole: not a regular file, larger than the limit,
// a read error.
bool ReadProfile(const std::string& file, std::string* content) {
  int error = 0;
  if (fsys::ReadFile(file, content, &error, kMaxFileBytes)) return true;
  content->clear();
  // A missing file counts as empty: getters fall back to their defaults and a write creates the
  // file.
  if (error == ENOENT) return true;
  VLOG_WARN("settings file %s not read: %s", file.c_str(), fsys::ErrorText(error).c_str());
  return false;
}

// Only spaces, tabs and carriage returns count as blanks; for example "  a b \r" gives "a b", and
// an all-blank line gives "".
std::string Trim(const std::string& s) {
  const char* blanks = " \t\r";
  const size_t first = s.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

std::vector<std::string> Lines(const std::string& content) {
  // The mark is dropped before splitting so that a first line "[x]" still reads as a header;
  // WriteStrings puts it back.
  const bool bom = content.compare(0, 3, "\xEF\xBB\xBF") == 0;
  return fsys::SplitLines(bom ? content.substr(3) : content);
}

// The section's name when the line heads one.
std::optional<std::string> SectionName(const std::string& line) {
  const std::string t = Trim(line);
  if (t.empty() || t[0] != '[') return std::nullopt;
  const size_t close = t.find(']');
  // The name runs to the first ']', or to the line's end when there is none: "[ Main ]x" gives
  // "Main" and "[abc" gives "abc".
  return Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
}

struct Found {
  bool sectionFound = false;
  size_t sectionEnd = 0;  // index after the section's last non-empty line
  std::optional<size_t> keyLine;
  std::string value;
};

Found Find(const std::vector<std::string>& lines, const std::string& section,
           const std::string& key) {
  Found found;
  bool inSection = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (auto name = SectionName(lines[i])) {
      // The scan stops at the next header after the matching section, so a later section of the
      // same name is never searched and never extended.
      if (inSection) break;  // only the first section of that name counts
      inSection = text::EqualsNoCase(*name, section);
      if (inSection) {
        found.sectionFound = true;
        found.sectionEnd = i + 1;
      }
      continue;
    }
    if (!inSection) continue;
    // Blank lines do not move sectionEnd, so a key inserted for ["[a]","x=1","","[b]"] goes in at
    // index 2, before the blank line.
    if (!Trim(lines[i]).empty()) found.sectionEnd = i + 1;
    const size_t eq = lines[i].find('=');
    // Lines without '=' are skipped. After the first match, later duplicates are ignored, but the
    // loop goes on so that sectionEnd reaches the section's end.
    if (eq == std::string::npos || found.keyLine) continue;
    // The key is the trimmed text before the first '='; the value may itself hold '='.
    if (text::EqualsNoCase(Trim(lines[i].substr(0, eq)), key)) {
      found.keyLine = i;
      found.value = Trim(lines[i].substr(eq + 1));
    }
  }
  return found;
}

std::optional<std::string> Lookup(const std::string& section, const std::string& key,
                                  const std::string& file) {
  std::string content;
  {
    // The lock covers only the read, and parsing works on the local copy.
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!ReadProfile(file, &content)) return std::nullopt;
  }
  Found found = Find(Lines(content), section, key);
  if (!found.keyLine) return std::nullopt;
  return found.value;
}

// Cuts to at most n code points, never inside a UTF-8 sequence.
std::string CutCharacters(const std::string& s, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // UTF-8 continuation bytes (10xxxxxx) are not counted. For "aé b" and n = 2, the cut comes at
    // the space, giving "aé".
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (count == n) return s.substr(0, i);
    ++count;
  }
  return s;
}

}  // namespace

std::string GetString(const std::string& section, const std::string& key, const std::string& def,
                      size_t bufferChars, const std::string& file) {
  // With 0 or 1 the result is empty, even for the default, since no room is left beside the
  // buffer's terminator.
  if (bufferChars == 0) return {};
  std::optional<std::string> value = Lookup(section, key, file);
  if (!value) return CutCharacters(def, bufferChars - 1);
  std::string& v = *value;
  // Only a matching pair at both ends is stripped: "'a'" gives a, but "'a\"" and a lone quote stay
  // as they are.
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) {
    v = v.substr(1, v.size() - 2);
  }
  return CutCharacters(v, bufferChars - 1);
}

int GetInt(const std::string& section, const std::string& key, int def, const std::string& file) {
  const std::optional<std::string> value = Lookup(section, key, file);
  if (!value) return def;
  // An optional sign, then digits up to the first non-digit: "+12abc" gives 12, "-" gives 0 and
  // "abc" gives 0.
  size_t i = 0;
  bool negative = false;
  if (i < value->size() && ((*value)[i] == '-' || (*value)[i] == '+')) {
    negative = (*value)[i] == '-';
    ++i;
  }
  long long number = 0;
  for (; i < value->size() && (*value)[i] >= '0' && (*value)[i] <= '9'; ++i) {
    number = number * 10 + ((*value)[i] - '0');
    // Clamping at each step keeps the long long from overflowing: "99999999999" gives INT_MAX, and
    // its negative gives -INT_MAX.
    if (number > INT_MAX) number = INT_MAX;
  }
  return static_cast<int>(negative ? -number : number);
}

bool WriteStrings(const std::string& section,
                  const std::vector<std::pair<std::string, std::string>>& values,
                  const std::string& file) {
  // A line break in a name or value would make lines of its own.
  if (section.find_first_of("\r\n") != std::string::npos) return false;
  for (const auto& [key, value] : values) {
    if (key.find_first_of("\r\n") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos) {
      return false;
    }
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  std::string content;
  // What cannot be read is not replaced either.
  if (!ReadProfile(file, &content)) return false;
  const bool bom = content.compare(0, 3, "\xEF\xBB\xBF") == 0;
  std::vector<std::string> lines = Lines(content);
  // Each key is looked up again in the edited lines, so a section appended for the first key is
  // found, and extended, for the next.
  for (const auto& [key, value] : values) {
    const Found found = Find(lines, section, key);
    const std::string line = key + "=" + value;
    if (found.keyLine) {
      lines[*found.keyLine] = line;
    } else if (found.sectionFound) {
      // Inserting at sectionEnd keeps the key inside its section even when another section
      // follows.
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(found.sectionEnd), line);
    } else {
      lines.push_back("[" + section + "]");
      lines.push_back(line);
    }
  }
  std::string out = bom ? "\xEF\xBB\xBF" : "";
  // Every line, the last included, ends in "\n".
  for (const std::string& l : lines) out += l + "\n";
  return fsys::WriteFileAtomic(file, out);
}

bool WriteString(const std::string& section, const std::string& key, const std::string& value,
                 const std::string& file) {
  return WriteStrings(section, {{key, value}}, file);
}

}  // namespace profile
