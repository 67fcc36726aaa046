// The XML gate against TinyXML's own parse: on texts too small to overflow
// TinyXML's stack, a document both read must come out the same, except
// where TinyXML is known to misread the markup; and the gate's depth limit
// holds on every text, in each of the three encodings.
#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <tinyxml.h>

#include "platform/xmldoc/xmldoc.h"

namespace {

constexpr int kDepth = 64;
// TinyXML calls two levels deeper for each element: a text with fewer
// '<' than this cannot overflow its stack, instrumented as it is here.
constexpr size_t kMaxTinyXmlTags = 2000;

int Depth(const TiXmlNode& document) {
  int depth = 0, deepest = 0;
  const TiXmlNode* node = &document;
  while (node) {
    if (node->FirstChild()) {
      node = node->FirstChild();
      if (++depth > deepest) deepest = depth;
      continue;
    }
    while (node != &document && !node->NextSibling()) {
      node = node->Parent();
      --depth;
    }
    node = node == &document ? nullptr : node->NextSibling();
  }
  return deepest;
}

// Markup TinyXML reads otherwise than XML: an instruction or document type
// declaration holding '>' (TinyXML ends it at the first one), an instruction
// whose target starts with "xml" (TinyXML takes it for a declaration) and a
// name that starts with ':' (not a name for TinyXML).
bool TinyXmlMisreads(const TiXmlNode& document) {
  for (const TiXmlNode* node = document.FirstChild(); node;) {
    if (const TiXmlUnknown* unknown = node->ToUnknown()) {
      const std::string& v = unknown->ValueStr();
      if (v.find('>') != std::string::npos) return true;
      if (v.size() >= 4 && v[0] == '?' && strncasecmp(v.c_str() + 1, "xml", 3) == 0) return true;
    }
    if (const TiXmlElement* element = node->ToElement()) {
      if (element->ValueStr()[0] == ':') return true;
      for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next()) {
        if (a->NameTStr()[0] == ':') return true;
      }
    }
    if (node->FirstChild()) {
      node = node->FirstChild();
      continue;
    }
    while (node != &document && !node->NextSibling()) node = node->Parent();
    node = node == &document ? nullptr : node->NextSibling();
  }
  return false;
}

// TinyXML reads past the end of a text that ends inside a UTF-8 sequence
// (the gate refuses such a text): such a text is not given to it.
bool EndsInsideUtf8Sequence(const std::string& text) {
  const size_t n = text.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    const unsigned char c = text[n - back];
    const size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? (c <= 0xEF ? 3 : 1)
                          : c >= 0xC2 ? 2 : 1;
    if (length > back) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (TiXmlEncoding encoding :
       {TIXML_ENCODING_LEGACY, TIXML_ENCODING_UNKNOWN, TIXML_ENCODING_UTF8}) {
    TiXmlDocument ours;
    std::string error;
    const bool read = xmldoc::Parse(text, encoding, kDepth, &ours, &error);
    if (!read && (ours.FirstChild() || error.empty())) {
      std::fprintf(stderr, "refused without a reason or with nodes left\n");
      std::abort();
    }
    if (read && Depth(ours) > kDepth + 1) {  // the document's own level, then the elements
      std::fprintf(stderr, "nested %d deep past the limit %d\n", Depth(ours), kDepth);
      std::abort();
    }
    if (!read) continue;
    // The gate refuses a NUL byte, so TinyXML sees the same text.
    size_t tags = 0;
    for (char c : text) tags += c == '<';
    if (tags > kMaxTinyXmlTags || size > 64 * 1024) continue;
    if (encoding != TIXML_ENCODING_LEGACY && EndsInsideUtf8Sequence(text)) continue;
    TiXmlDocument tiny;
    tiny.Parse(text.c_str(), nullptr, encoding);
    if (tiny.Error() || TinyXmlMisreads(ours)) continue;
    const std::string a = xmldoc::Outline(ours), b = xmldoc::Outline(tiny);
    if (a != b) {
      std::fprintf(stderr, "encoding %d\ngate:\n%s\nTinyXML:\n%s\n", encoding, a.c_str(), b.c_str());
      std::abort();
    }
  }
  return 0;
}
