/*
 * Converts CefString's UTF-16 storage to and from UTF-8 through the text helpers, and to and from
 * wide strings by hand, replacing surrogate code points and values above U+10FFFF with U+FFFD.
 */
#include "platform/browser/cef_string.h"

#include "platform/text/textconv.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Example: 0x1F600 minus 0x10000 is 0xF600, giving high unit 0xD800+0x3D=0xD83D and low unit
// 0xDC00+0x200=0xDE00.
void AppendUtf16(std::u16string* out, char32_t c) {
  if (c >= 0xD800 && c <= 0xDFFF) c = kReplacement;
  if (c > 0x10FFFF) c = kReplacement;
  if (c < 0x10000) {
    out->push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

}  // namespace

CefString::CefString(std::string_view utf8) : m_str(text::Utf8ToUtf16(utf8)) {}

CefString::CefString(const std::wstring& wide) {
  m_str.reserve(wide.size());
  for (wchar_t w : wide) AppendUtf16(&m_str, static_cast<char32_t>(w));
}

std::string CefString::ToString() const { return text::Utf16ToUtf8(m_str); }

std::wstring CefString::ToWString() const {
  std::wstring out;
  out.reserve(m_str.size());
  for (size_t i = 0; i < m_str.size(); ++i) {
    char32_t c = m_str[i];
    // A high surrogate followed by a low one merges into one code point and consumes both units. A
    // lone surrogate of either kind becomes U+FFFD.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < m_str.size() && m_str[i + 1] >= 0xDC00 &&
        m_str[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (m_str[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    out.push_back(static_cast<wchar_t>(c));
  }
  return out;
}
