#pragma once
// The one place where text changes encoding: UTF-16 (the wire and file
// formats that are UTF-16), UTF-8, and the system's "ANSI" code page, which is
// UTF-8 on this system unless a test sets another one.

#include <string>
#include <string_view>

namespace text {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Wide (UTF-16) text to and from the ANSI code page. Characters the code page
// cannot hold become '?'; invalid input sequences are replaced, never fatal.
std::string WideToAnsi(std::u16string_view wide);
std::u16string AnsiToWide(std::string_view ansi);

// UTF-8 to and from the ANSI code page (identity while both are UTF-8).
std::string Utf8ToAnsi(std::string_view utf8);
std::string AnsiToUtf8(std::string_view ansi);

// ASCII letters compared without regard to case; every other byte as it is.
bool EqualsNoCase(std::string_view a, std::string_view b);

// The iconv name of the ANSI code page ("UTF-8" unless set, e.g. "CP936").
const char* AnsiCodePage();
void SetAnsiCodePage(const char* iconvName);

}  // namespace text
