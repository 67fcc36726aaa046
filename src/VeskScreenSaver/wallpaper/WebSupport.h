#pragma once
// Helpers shared by the wallpaper service's clients: reading its JSON answers
// with every field type-checked, addresses, file extensions and downloads.

#include <json/json.h>

#include <initializer_list>
#include <string>

#include "platform/ihttp/ihttp.h"

namespace web_support {

// Parses an answer; true only for valid JSON whose top level is an object.
bool parseObject(const std::string& text, Json::Value* root);

// The member key of obj when obj is an object and the member is there and not
// null; else null.
const Json::Value* member(const Json::Value& obj, const char* key);
// Typed reads: a member that is missing or of a type that does not convert
// without loss gives the fallback.
int intMember(const Json::Value& obj, const char* key, int fallback);
bool boolMember(const Json::Value& obj, const char* key, bool fallback);
// True (and *out set) only when the member is a JSON string.
bool stringMember(const Json::Value& obj, const char* key, std::string* out);

// True for an http:// or https:// address (scheme in any case) with a host
// part.
bool hasWebScheme(const std::string& url);
// hasWebScheme, and nothing but printable ASCII (0x21 to 0x7e) anywhere: no
// blank, no control character, no byte outside ASCII.
bool isCleanWebAddress(const std::string& url);

// The extension (without the dot) of the last segment of the address's path
// (query and fragment left out), when it is one of allowed (compared without
// regard to ASCII case; returned as written); else "".
std::string urlExtension(const std::string& url, std::initializer_list<const char*> allowed);

// Downloads url (ANSI code page) to path through the HTTP library with
// callback asked for cancellation. Only clean http and https addresses
// (isCleanWebAddress) are fetched.
// The library writes a temporary file and renames it onto path only when the
// answer arrived complete, so a failed or cancelled download leaves nothing
// new at path.
bool downloadFile(IHttpCallback* callback, const std::string& url, const std::u16string& path);

}  // namespace web_support
