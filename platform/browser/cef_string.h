#pragma once
// The browser library's text: UTF-16 code units, converted to UTF-8 and to
// the 32-bit wide text of std::wstring on demand. Ill-formed input (a lone
// surrogate, a broken UTF-8 sequence) becomes U+FFFD.

#include <string>
#include <string_view>

class CefString {
 public:
  CefString() = default;
  CefString(std::u16string s) : m_str(std::move(s)) {}
  CefString(const char16_t* s) : m_str(s ? s : u"") {}
  // From UTF-8.
  CefString(std::string_view utf8);
  CefString(const std::string& utf8) : CefString(std::string_view(utf8)) {}
  CefString(const char* utf8) : CefString(std::string_view(utf8 ? utf8 : "")) {}
  // From 32-bit wide text.
  CefString(const std::wstring& wide);
  CefString(const wchar_t* wide) : CefString(std::wstring(wide ? wide : L"")) {}

  bool empty() const { return m_str.empty(); }
  size_t length() const { return m_str.size(); }
  const char16_t* c_str() const { return m_str.c_str(); }
  void clear() { m_str.clear(); }

  const std::u16string& ToString16() const { return m_str; }
  // UTF-8.
  std::string ToString() const;
  std::wstring ToWString() const;

  // Code-unit order, as the library compares its texts.
  int compare(const CefString& o) const { return m_str.compare(o.m_str); }
  bool operator==(const CefString& o) const { return m_str == o.m_str; }
  bool operator<(const CefString& o) const { return m_str < o.m_str; }

 private:
  std::u16string m_str;
};

// <0, 0 or >0 by UTF-16 code units; an empty text sorts first.
inline int cef_string_utf16_cmp(const CefString& a, const CefString& b) { return a.compare(b); }
