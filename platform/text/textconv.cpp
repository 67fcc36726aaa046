/*
 * Converts text among UTF-16, UTF-8 and a settable code page through iconv. Every conversion runs
 * through one Convert loop, which puts a replacement in for unreadable input and keeps going. The
 * code page name is shared state under a mutex.
 */
#include "platform/text/textconv.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

namespace text {

namespace {

// BytesToU16 and the char16_t casts treat char16_t memory as UTF-16LE, which holds only on a
// little-endian machine.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "char16_t text is handed to iconv as UTF-16LE");

std::mutex g_codePageMutex;
std::string g_ansiCodePage = "UTF-8";

std::string CodePage() {
  std::lock_guard<std::mutex> lock(g_codePageMutex);
  return g_ansiCodePage;
}

// Converts bytes between two iconv encodings. An input sequence that cannot
// be read, or a character the target cannot hold, becomes the replacement.
std::string Convert(const char* data, size_t size, const std::string& from,
                    const std::string& to, std::string_view replacement) {
  std::string out;
  if (size == 0) return out;
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  // An encoding iconv does not know gives an empty string.
  if (cd == reinterpret_cast<iconv_t>(-1)) return out;
  char* in = const_cast<char*>(data);
  size_t inLeft = size;
  char buffer[4096];
  const size_t unit = (from == "UTF-16LE") ? 2 : 1;
  while (inLeft > 0) {
    char* outPtr = buffer;
    size_t outLeft = sizeof(buffer);
    size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer, outPtr - buffer);
    // Output is appended after every iconv call, so text converted before an error is kept; a
    // successful return means all input was consumed.
    if (rc != static_cast<size_t>(-1)) break;
    // E2BIG only means the 4096-byte buffer filled; it was just appended, so conversion resumes.
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL: skip one input unit and put the replacement in.
    out.append(replacement);
    size_t skip = inLeft < unit ? inLeft : unit;
    if (unit == 2 && inLeft >= 4) {
      // A character outside the basic plane is one unreadable character.
      const auto hi = static_cast<unsigned char>(in[1]);
      const auto lo = static_cast<unsigned char>(in[3]);
      // Little-endian units carry their high byte at odd offsets: a high surrogate (D8–DB)
      // followed by a low one (DC–DF) is skipped as four bytes, giving one replacement instead of
      // two.
      if (hi >= 0xD8 && hi <= 0xDB && lo >= 0xDC && lo <= 0xDF) skip = 4;
    }
    in += skip;
    inLeft -= skip;
  }
  char* outPtr = buffer;
  size_t outLeft = sizeof(buffer);
  // A null input flushes any shift state the target encoding holds.
  iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
  out.append(buffer, outPtr - buffer);
  iconv_close(cd);
  return out;
}

std::u16string BytesToU16(const std::string& bytes) {
  // An odd trailing byte is dropped.
  std::u16string s(bytes.size() / 2, u'\0');
  if (!s.empty()) std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

std::string ReplacementIn(const std::string& codePage) {
  // U+FFFD encoded for the target; any other code page gets "?".
  if (codePage == "UTF-16LE") return std::string("\xFD\xFF", 2);
  if (codePage == "UTF-8") return "\xEF\xBF\xBD";
  return "?";
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  return BytesToU16(Convert(utf8.data(), utf8.size(), "UTF-8", "UTF-16LE",
                            ReplacementIn("UTF-16LE")));
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  return Convert(reinterpret_cast<const char*>(utf16.data()), utf16.size() * 2, "UTF-16LE",
                 "UTF-8", ReplacementIn("UTF-8"));
}

std::string WideToAnsi(std::u16string_view wide) {
  const std::string cp = CodePage();
  return Convert(reinterpret_cast<const char*>(wide.data()), wide.size() * 2, "UTF-16LE",
                 cp, ReplacementIn(cp));
}

std::u16string AnsiToWide(std::string_view ansi) {
  return BytesToU16(
      Convert(ansi.data(), ansi.size(), CodePage(), "UTF-16LE", ReplacementIn("UTF-16LE")));
}

std::string Utf8ToAnsi(std::string_view utf8) {
  const std::string cp = CodePage();
  // While the code page is UTF-8, the text comes back unchanged and unchecked.
  if (cp == "UTF-8") return std::string(utf8);
  return Convert(utf8.data(), utf8.size(), "UTF-8", cp, ReplacementIn(cp));
}

std::string AnsiToUtf8(std::string_view ansi) {
  const std::string cp = CodePage();
  if (cp == "UTF-8") return std::string(ansi);
  return Convert(ansi.data(), ansi.size(), cp, "UTF-8", ReplacementIn("UTF-8"));
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

const char* AnsiCodePage() {
  // Per thread, so the pointer stays valid until the same thread calls again.
  static thread_local std::string copy;
  copy = CodePage();
  return copy.c_str();
}

void SetAnsiCodePage(const char* iconvName) {
  std::lock_guard<std::mutex> lock(g_codePageMutex);
  // A null name returns to UTF-8.
  g_ansiCodePage = iconvName ? iconvName : "UTF-8";
}

}  // namespace text
