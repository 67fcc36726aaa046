#pragma once
// INI profile files: "[section]" lines and "key=value" lines beneath them.
// Section and key names compare without regard to ASCII case; blanks around
// names and values are dropped; text is UTF-8 (a leading byte-order mark is
// skipped). Writes replace the file in one step; every call is safe from any
// thread. A file that is not a regular file or is larger than 1 MiB is not
// read (every key reads its default) and not written.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace profile {

// The value (without one pair of enclosing quotes), or def when the file,
// section or key is missing; like a caller's buffer of bufferChars
// characters, the result holds at most bufferChars - 1 characters.
std::string GetString(const std::string& section, const std::string& key, const std::string& def,
                      size_t bufferChars, const std::string& file);

// The value's leading decimal number (0 when it has none), or def when the
// key is missing.
int GetInt(const std::string& section, const std::string& key, int def, const std::string& file);

// Sets key to value, adding the section and the key when missing and creating
// the file when there is none. False when the file cannot be written.
bool WriteString(const std::string& section, const std::string& key, const std::string& value,
                 const std::string& file);

// Sets several keys of one section, in order, in one replacement of the
// file: a reader sees either none of them or all. False, with nothing
// written, when a name or value holds a line break or the file cannot be
// written.
bool WriteStrings(const std::string& section,
                  const std::vector<std::pair<std::string, std::string>>& values,
                  const std::string& file);

}  // namespace profile
