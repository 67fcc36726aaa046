/*
 * Wraps jsoncpp so that callers read service answers without exceptions or type surprises: a parse
 * that also rejects a top level that is not an object, a member lookup that treats null as absent,
 * and typed reads that fall back instead of converting with loss. The address helpers work on raw
 * bytes with ASCII-only case folding, independent of the locale. downloadFile applies the
 * clean-address check before it creates a blocking HTTP instance.
 */
#include "VeskScreenSaver/wallpaper/WebSupport.h"

#include <climits>
#include <cmath>
#include <exception>
#include <memory>

#include "platform/text/textconv.h"

namespace web_support {

namespace {

// Folds only A-Z, so bytes above 0x7f and the locale never matter.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsNoCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  // Both must end together: "jpg" matches neither "jpeg" nor "jp".
  return i == a.size() && !b[i];
}

bool startsWithNoCase(const std::string& text, const char* prefix) {
  size_t i = 0;
  for (; prefix[i]; ++i) {
    if (i >= text.size() || lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

// Length of "http://" or "https://" at the start, else 0.
size_t schemeLength(const std::string& url) {
  if (startsWithNoCase(url, "http://")) return 7;
  if (startsWithNoCase(url, "https://")) return 8;
  return 0;
}

}  // namespace

bool parseObject(const std::string& text, Json::Value* root) {
  try {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), root, &errors)) return false;
  } catch (const std::exception&) {
    return false;  // nested deeper than the reader allows
  }
  // Valid JSON such as an array or a number still gives false here.
  return root->isObject();
}

const Json::Value* member(const Json::Value& obj, const char* key) {
  if (!obj.isObject()) return nullptr;
  const Json::Value* value = obj.find(key, key + std::char_traits<char>::length(key));
  // A JSON null counts as missing, so callers take their fallback for it.
  if (!value || value->isNull()) return nullptr;
  return value;
}

int intMember(const Json::Value& obj, const char* key, int fallback) {
  const Json::Value* value = member(obj, key);
  if (!value) return fallback;
  if (value->isInt()) return value->asInt();
  if (value->isDouble()) {
    const double d = value->asDouble();
    // Example: 20.0 gives 20; 20.5, NaN or 3e9 give the fallback.
    if (std::isfinite(d) && d == std::floor(d) && d >= INT_MIN && d <= INT_MAX) {
      return static_cast<int>(d);
    }
  }
  return fallback;
}

bool boolMember(const Json::Value& obj, const char* key, bool fallback) {
  const Json::Value* value = member(obj, key);
  if (!value) return fallback;
  if (value->isBool()) return value->asBool();
  // Any whole number, also one beyond the signed 64-bit range (which the
  // integer accessors refuse with an exception).
  if (value->isIntegral()) return value->asDouble() != 0;
  // Strings, numbers with a fraction and other types, e.g. "true", take the fallback.
  return fallback;
}

bool stringMember(const Json::Value& obj, const char* key, std::string* out) {
  const Json::Value* value = member(obj, key);
  if (!value || !value->isString()) return false;
  *out = value->asString();
  return true;
}

bool hasWebScheme(const std::string& url) {
  const size_t scheme = schemeLength(url);
  return scheme != 0 && url.size() > scheme && url[scheme] != '/';
}

bool isCleanWebAddress(const std::string& url) {
  if (!hasWebScheme(url)) return false;
  // Printable ASCII only: a byte outside it may start a no-break space, a C1
  // control or a look-alike character once the text is decoded.
  for (char c : url) {
    const unsigned char u = static_cast<unsigned char>(c);
    // The space 0x20 and DEL 0x7f are rejected too.
    if (u <= 0x20 || u >= 0x7f) return false;
  }
  return true;
}

std::string urlExtension(const std::string& url, std::initializer_list<const char*> allowed) {
  // Query and fragment are cut first, so "a.jpg?x=.png" yields "jpg".
  std::string path = url.substr(0, url.find_first_of("?#"));
  const size_t scheme = schemeLength(path);
  if (scheme != 0) {
    // Past the host: "http://host" alone has no path to take a name from.
    const size_t slash = path.find('/', scheme);
    path = slash == std::string::npos ? std::string() : path.substr(slash);
  }
  const size_t lastSlash = path.find_last_of("/\\");
  const std::string name = lastSlash == std::string::npos ? path : path.substr(lastSlash + 1);
  const size_t dot = name.rfind('.');
  // A name without a dot, e.g. "file", gives "".
  if (dot == std::string::npos) return {};
  const std::string extension = name.substr(dot + 1);
  for (const char* candidate : allowed) {
    if (equalsNoCase(extension, candidate)) return extension;
  }
  return {};
}

bool downloadFile(IHttpCallback* callback, const std::string& url, const std::u16string& path) {
  if (!isCleanWebAddress(url)) return false;
  IHttp* http = nullptr;
  // A failed create and a null instance both end without a download.
  if (!CreateInstance(&http, kHttpKindBlocking) || !http) return false;
  http->setCallback(callback, 0);
  const bool ok = http->downloadFile(text::AnsiToWide(url), path);
  if (!ok) http->getErrorCode();
  // The instance is released on success and failure alike.
  http->release();
  return ok;
}

}  // namespace web_support
