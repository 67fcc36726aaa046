#include "platform/xmldoc/xmldoc.h"

#include <expat.h>
#include <strings.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace xmldoc {
namespace {

enum class Mode { kBytes, kUtf8 };

// White space as TinyXML's reading knows it (the C locale's isspace).
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// White space as XML knows it, between the parts of a tag.
bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool StartsWith(const char* p, const char* end, const char* what) {
  const size_t n = std::strlen(what);
  return static_cast<size_t>(end - p) >= n && std::memcmp(p, what, n) == 0;
}

// TinyXML's white-space skip: in UTF-8 it also passes byte-order marks and
// the encodings of U+FFFE and U+FFFF.
const char* SkipSpace(const char* p, const char* end, Mode mode) {
  while (p < end) {
    if (mode == Mode::kUtf8 &&
        (StartsWith(p, end, "\xEF\xBB\xBF") || StartsWith(p, end, "\xEF\xBF\xBE") ||
         StartsWith(p, end, "\xEF\xBF\xBF"))) {
      p += 3;
    } else if (IsSpace(*p)) {
      ++p;
    } else {
      break;
    }
  }
  return p;
}

// A character number as TinyXML writes it into UTF-8: up to four bytes,
// nothing at all from 0x200000 on.
void AppendUtf8(uint64_t ucs, std::string* out) {
  char bytes[4];
  int n;
  if (ucs < 0x80) {
    n = 1;
  } else if (ucs < 0x800) {
    n = 2;
  } else if (ucs < 0x10000) {
    n = 3;
  } else if (ucs < 0x200000) {
    n = 4;
  } else {
    return;
  }
  static const unsigned char kFirstMark[5] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};
  for (int i = n - 1; i > 0; --i) {
    bytes[i] = static_cast<char>((ucs & 0x3F) | 0x80);
    ucs >>= 6;
  }
  bytes[0] = static_cast<char>(ucs | kFirstMark[n]);
  out->append(bytes, n);
}

int DigitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends what the reference at p ('&') stands for, the way TinyXML reads
// it, and returns where reading goes on; null where TinyXML gives up.
const char* AppendReference(const char* p, const char* end, Mode mode, std::string* out) {
  if (end - p >= 3 && p[1] == '#') {
    const bool hex = p[2] == 'x';
    const char* first = p + (hex ? 3 : 2);
    const char* semicolon =
        static_cast<const char*>(std::memchr(first, ';', static_cast<size_t>(end - first)));
    if (!semicolon) return nullptr;
    // The digits are summed from the last one, with TinyXML's widths.
    uint64_t ucs = 0;
    uint32_t mult = 1;
    for (const char* q = semicolon - 1; q >= first; --q) {
      const int digit = DigitValue(*q, hex);
      if (digit < 0) return nullptr;
      ucs += static_cast<uint32_t>(mult * static_cast<uint32_t>(digit));
      mult *= hex ? 16u : 10u;
    }
    if (mode == Mode::kUtf8) {
      AppendUtf8(ucs, out);
    } else {
      out->push_back(static_cast<char>(ucs));
    }
    return semicolon + 1;
  }
  static const struct {
    const char* name;
    char value;
  } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  for (const auto& e : kEntities) {
    if (StartsWith(p, end, e.name)) {
      out->push_back(e.value);
      return p + std::strlen(e.name);
    }
  }
  // An entity TinyXML does not know loses its '&' and is read on as text.
  return p + 1;
}

// The value of a text or an attribute from its bytes, references expanded;
// condensed, it starts at its first character that is not white space and
// each run of white space within becomes one space.
bool ReadText(const char* p, const char* end, Mode mode, bool condense, std::string* out) {
  out->clear();
  bool space = false;
  if (condense) p = SkipSpace(p, end, mode);
  while (p < end) {
    if (condense && IsSpace(*p)) {
      space = true;
      ++p;
      continue;
    }
    if (space) {
      out->push_back(' ');
      space = false;
    }
    if (*p == '&') {
      p = AppendReference(p, end, mode, out);
      if (!p) return false;
    } else {
      out->push_back(*p++);
    }
  }
  return true;
}

bool Blank(const std::string& text) {
  for (char c : text) {
    if (!IsSpace(c)) return false;
  }
  return true;
}

// XML refuses references to the control characters other than tab, line
// feed and carriage return, which TinyXML's printer writes for such bytes.
// expat reads a copy in which each of them names a tab instead, with as many
// digits, so that every position stays where it was; their values are read
// from the original bytes. A reference to NUL stays refused: no printer
// writes one (a value ends at its NUL), and the value it would make could
// not be written back whole.
bool NeutralizeControlReferences(const char* text, size_t size, std::string* copy) {
  bool changed = false;
  for (size_t i = 0; i + 2 < size; ++i) {
    if (text[i] != '&' || text[i + 1] != '#') continue;
    const bool hex = text[i + 2] == 'x';
    const size_t first = i + (hex ? 3 : 2);
    size_t j = first;
    uint32_t value = 0;
    for (; j < size; ++j) {
      const int digit = DigitValue(text[j], hex);
      if (digit < 0) break;
      if (value < 0x20) value = value * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
    }
    if (j == first || j >= size || text[j] != ';') continue;
    if (value == 0 || value >= 0x20 || value == '\t' || value == '\n' || value == '\r') continue;
    if (!changed) copy->assign(text, size);
    changed = true;
    for (size_t k = first; k < j; ++k) (*copy)[k] = k + 1 == j ? '9' : '0';
    i = j;
  }
  return changed;
}

class Builder {
 public:
  Builder(const char* text, Mode mode, bool detect, int maxDepth, TiXmlDocument* document)
      : m_text(text), m_mode(mode), m_detect(detect), m_maxDepth(maxDepth) {
    m_open.push_back(document);
  }

  void Attach(XML_Parser parser) {
    m_parser = parser;
    XML_SetUserData(parser, this);
    XML_SetXmlDeclHandler(parser, [](void* self, const XML_Char* version,
                                     const XML_Char* encoding, int standalone) {
      static_cast<Builder*>(self)->Declaration(version, encoding, standalone);
    });
    XML_SetDoctypeDeclHandler(
        parser,
        [](void* self, const XML_Char*, const XML_Char*, const XML_Char*, int internalSubset) {
          static_cast<Builder*>(self)->DoctypeStart(internalSubset != 0);
        },
        [](void* self) { static_cast<Builder*>(self)->DoctypeEnd(); });
    XML_SetElementHandler(
        parser,
        [](void* self, const XML_Char*, const XML_Char**) {
          static_cast<Builder*>(self)->StartElement();
        },
        [](void* self, const XML_Char*) { static_cast<Builder*>(self)->EndElement(); });
    XML_SetCommentHandler(parser,
                          [](void* self, const XML_Char*) { static_cast<Builder*>(self)->Comment(); });
    XML_SetProcessingInstructionHandler(
        parser, [](void* self, const XML_Char*, const XML_Char*) {
          static_cast<Builder*>(self)->Instruction();
        });
    XML_SetCdataSectionHandler(
        parser, [](void* self) { static_cast<Builder*>(self)->CdataStart(); },
        [](void* self) { static_cast<Builder*>(self)->CdataEnd(); });
  }

  const std::string& failure() const { return m_failure; }
  // The declaration asked for UTF-8 where the text was being read as bytes.
  bool wantsUtf8() const { return m_wantsUtf8; }

 private:
  // The piece expat is reporting: [at, at + count).
  size_t At() const { return static_cast<size_t>(XML_GetCurrentByteIndex(m_parser)); }
  size_t Count() const { return static_cast<size_t>(XML_GetCurrentByteCount(m_parser)); }

  bool Stopped() const { return m_stopped; }
  void Stop(std::string why) {
    m_failure = std::move(why);
    m_stopped = true;
    XML_StopParser(m_parser, XML_FALSE);
  }

  void Link(TiXmlNode* node) { m_open.back()->LinkEndChild(node); }

  // The text between the last piece and the one at `at`, within an element
  // (outside one there is only white space).
  bool FlushText(size_t at) {
    if (m_open.size() > 1 && at > m_mark) {
      std::string value;
      if (!ReadText(m_text + m_mark, m_text + at, m_mode, TiXmlBase::IsWhiteSpaceCondensed(),
                    &value)) {
        Stop("a reference that cannot be read");
        return false;
      }
      if (!Blank(value)) Link(new TiXmlText(value));
    }
    return true;
  }

  void Declaration(const XML_Char* version, const XML_Char* encoding, int standalone) {
    if (Stopped()) return;
    if (m_detect && m_mode == Mode::kBytes) {
      // TinyXML reads on in UTF-8 when the declaration names no encoding or
      // one that starts with "UTF-8" or "UTF8".
      const std::string name = encoding ? encoding : "";
      auto startsWithNoCase = [&name](const char* prefix) {
        return name.size() >= std::strlen(prefix) &&
               strncasecmp(name.c_str(), prefix, std::strlen(prefix)) == 0;
      };
      if (name.empty() || startsWithNoCase("UTF-8") || startsWithNoCase("UTF8")) {
        m_wantsUtf8 = true;
        Stop("read again as UTF-8");
        return;
      }
    }
    Link(new TiXmlDeclaration(version ? version : "", encoding ? encoding : "",
                              standalone == 1 ? "yes" : standalone == 0 ? "no" : ""));
    m_mark = At() + Count();
  }

  void DoctypeStart(bool internalSubset) {
    if (Stopped()) return;
    if (internalSubset) {
      Stop("a document type declaration with an internal subset");
      return;
    }
    // Only white space comes between the last piece and the declaration.
    m_doctype = m_mark;
    while (IsXmlSpace(m_text[m_doctype])) ++m_doctype;
  }

  void DoctypeEnd() {
    if (Stopped()) return;
    const size_t end = At() + Count();
    Link(new TiXmlUnknown);
    m_open.back()->LastChild()->SetValue(
        std::string(m_text + m_doctype + 1, end - 1 - (m_doctype + 1)));
    m_mark = end;
  }

  void StartElement() {
    if (Stopped()) return;
    const size_t at = At();
    if (!FlushText(at)) return;
    if (static_cast<int>(m_open.size()) > m_maxDepth) {
      Stop("elements nested deeper than " + std::to_string(m_maxDepth));
      return;
    }
    auto* element = ReadStartTag(m_text + at, m_text + at + Count());
    if (!element) {
      Stop("a start tag that cannot be read");
      return;
    }
    Link(element);
    m_open.push_back(element);
    m_mark = at + Count();
  }

  // The element of a start tag that expat found well-formed: its name, and
  // each attribute's name and quoted value.
  TiXmlElement* ReadStartTag(const char* p, const char* end) const {
    auto word = [&p, end](const char* stops) {
      const char* start = p;
      while (p < end && !IsXmlSpace(*p) && !std::strchr(stops, *p)) ++p;
      return std::string(start, p);
    };
    auto skipSpace = [&p, end] {
      while (p < end && IsXmlSpace(*p)) ++p;
    };
    ++p;  // '<'
    auto* element = new TiXmlElement(word("/>"));
    for (;;) {
      skipSpace();
      if (p >= end || *p == '/' || *p == '>') return element;
      const std::string name = word("=");
      skipSpace();
      if (p >= end || *p != '=') break;
      ++p;
      skipSpace();
      if (p >= end || (*p != '"' && *p != '\'')) break;
      const char quote = *p++;
      const char* close = static_cast<const char*>(std::memchr(p, quote, end - p));
      if (!close) break;
      std::string value;
      if (!ReadText(p, close, m_mode, false, &value)) break;
      element->SetAttribute(name, value);
      p = close + 1;
    }
    delete element;
    return nullptr;
  }

  void EndElement() {
    if (Stopped()) return;
    const size_t at = At();
    if (!FlushText(at)) return;
    m_open.pop_back();
    m_mark = at + Count();
  }

  // A comment ("<!--" ... "-->") or an instruction ("<" ... ">"), keeping
  // the bytes between its head and its tail.
  void Piece(TiXmlNode* node, size_t head, size_t tail) {
    if (Stopped()) {
      delete node;
      return;
    }
    const size_t at = At();
    const size_t count = Count();
    if (!FlushText(at)) {
      delete node;
      return;
    }
    node->SetValue(std::string(m_text + at + head, count - head - tail));
    Link(node);
    m_mark = at + count;
  }
  void Comment() { Piece(new TiXmlComment, 4, 3); }
  void Instruction() { Piece(new TiXmlUnknown, 1, 1); }

  void CdataStart() {
    if (Stopped()) return;
    const size_t at = At();
    if (!FlushText(at)) return;
    m_mark = at + Count();
  }

  void CdataEnd() {
    if (Stopped()) return;
    const size_t at = At();
    auto* text = new TiXmlText(std::string(m_text + m_mark, at - m_mark));
    text->SetCDATA(true);
    Link(text);
    m_mark = at + Count();
  }

  const char* m_text;
  const Mode m_mode;
  const bool m_detect;
  const int m_maxDepth;
  XML_Parser m_parser = nullptr;
  std::vector<TiXmlNode*> m_open;  // the document, then the open elements
  size_t m_mark = 0;               // where the last piece ended
  size_t m_doctype = 0;
  bool m_stopped = false;
  bool m_wantsUtf8 = false;
  std::string m_failure;
};

}  // namespace

bool Parse(const char* text, size_t size, TiXmlEncoding encoding, int maxDepth,
           TiXmlDocument* document, std::string* error) {
  document->Clear();
  document->ClearError();
  error->clear();
  if (size > static_cast<size_t>(INT_MAX)) {
    *error = "too large";
    return false;
  }
  Mode mode = Mode::kBytes;
  bool detect = false;
  if (encoding == TIXML_ENCODING_UTF8 ||
      (encoding == TIXML_ENCODING_UNKNOWN && size >= 3 &&
       std::memcmp(text, "\xEF\xBB\xBF", 3) == 0)) {
    mode = Mode::kUtf8;
  } else if (encoding == TIXML_ENCODING_UNKNOWN) {
    detect = true;
  }
  // expat takes a byte-order mark, and the NUL bytes of UTF-16 text, as a
  // sign of an encoding other than the one it was told; TinyXML reads a NUL
  // as the end of the text and such a mark as no XML at all.
  if (std::memchr(text, 0, size)) {
    *error = "a NUL byte at offset " +
             std::to_string(static_cast<const char*>(std::memchr(text, 0, size)) - text);
    return false;
  }
  if ((size >= 2 && (std::memcmp(text, "\xFE\xFF", 2) == 0 || std::memcmp(text, "\xFF\xFE", 2) == 0)) ||
      (mode == Mode::kBytes && size >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0)) {
    *error = "a byte-order mark TinyXML does not read";
    return false;
  }
  std::string copy;
  const char* input = NeutralizeControlReferences(text, size, &copy) ? copy.data() : text;
  for (;;) {
    Builder builder(text, mode, detect, maxDepth, document);
    XML_Parser parser = XML_ParserCreate(mode == Mode::kUtf8 ? "UTF-8" : "ISO-8859-1");
    if (!parser) {
      *error = "out of memory";
      return false;
    }
    builder.Attach(parser);
    const bool parsed = XML_Parse(parser, input, static_cast<int>(size), XML_TRUE) == XML_STATUS_OK;
    if (!parsed && builder.wantsUtf8()) {
      XML_ParserFree(parser);
      document->Clear();
      mode = Mode::kUtf8;
      continue;
    }
    if (!parsed) {
      char where[64];
      std::snprintf(where, sizeof where, " at line %lu, column %lu",
                    static_cast<unsigned long>(XML_GetCurrentLineNumber(parser)),
                    static_cast<unsigned long>(XML_GetCurrentColumnNumber(parser)) + 1);
      *error = (builder.failure().empty() ? std::string(XML_ErrorString(XML_GetErrorCode(parser)))
                                          : builder.failure()) +
               where;
    }
    XML_ParserFree(parser);
    if (!parsed) document->Clear();
    return parsed;
  }
}

namespace {

void AppendEscaped(const std::string& bytes, std::string* out) {
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
      out->push_back(static_cast<char>(c));
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out->append(hex);
    }
  }
}

}  // namespace

std::string Outline(const TiXmlNode& document) {
  std::string out;
  const TiXmlNode* node = &document;
  int depth = 0;
  while (node) {
    out += std::to_string(depth);
    auto quoted = [&out](const std::string& bytes) {
      out += " \"";
      AppendEscaped(bytes, &out);
      out += '"';
    };
    if (const TiXmlDeclaration* d = node->ToDeclaration()) {
      out += " declaration";
      quoted(d->Version());
      quoted(d->Encoding());
      quoted(d->Standalone());
    } else if (node->Type() == TiXmlNode::TINYXML_DOCUMENT) {
      out += " document";
    } else {
      const TiXmlText* text = node->ToText();
      out += node->ToElement() ? " element"
             : text            ? (text->CDATA() ? " cdata" : " text")
             : node->ToComment() ? " comment"
                                 : " unknown";
      quoted(node->ValueStr());
    }
    if (const TiXmlElement* element = node->ToElement()) {
      for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next()) {
        out += ' ';
        AppendEscaped(a->NameTStr(), &out);
        out += "=\"";
        AppendEscaped(a->ValueStr(), &out);
        out += '"';
      }
    }
    out += '\n';
    if (node->FirstChild()) {
      node = node->FirstChild();
      ++depth;
      continue;
    }
    while (node && node != &document && !node->NextSibling()) {
      node = node->Parent();
      --depth;
    }
    node = node && node != &document ? node->NextSibling() : nullptr;
  }
  return out;
}

}  // namespace xmldoc
