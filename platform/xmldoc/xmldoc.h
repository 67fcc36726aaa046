#pragma once
// Reading XML text from outside the program (store files, skins, the colour
// table) into a TinyXML document without TinyXML's own parser, whose
// recursion follows the element nesting and whose tokens differ from XML's.
//
// Who decides. expat's streaming parser decides whether the text is XML and
// where each of its pieces begins and ends; it keeps its own open elements on
// the heap, so no nesting reaches the call stack. A text that expat refuses,
// a document type declaration with an internal subset (its entities would
// put markup of their own into the text), or elements nested deeper than the
// given limit is refused, and the document is left empty. The limit also
// bounds what TinyXML does later by recursion: destruction, copying and
// printing of the document.
//
// What is built. Each piece expat found becomes the node TinyXML's own parse
// makes of it, with the values read from the original bytes by TinyXML's own
// rules, so that a document both accept gives the same values:
// - the encoding is the one TinyXML would use: TIXML_ENCODING_LEGACY takes the
//   bytes one by one (any byte above 127 is a character), TIXML_ENCODING_UTF8
//   requires valid UTF-8, and TIXML_ENCODING_UNKNOWN is UTF-8 after a
//   byte-order mark or under a declaration whose encoding is missing or
//   starts with "UTF-8" or "UTF8" (any case), else legacy;
// - entities and character references are expanded as TinyXML does (in
//   legacy text a reference gives the low byte of its number), references to
//   the control characters below 32 included: TinyXML's printer writes these
//   for such bytes in a value, so the program's own files hold them;
// - texts are condensed as TinyXML's white-space setting says, and a text of
//   white space only is dropped; CDATA sections, comments and declarations
//   keep their bytes;
// - processing instructions and the document type declaration become
//   TiXmlUnknown nodes holding everything between '<' and the '>' that ends
//   them (TinyXML's own parse ends them at their first '>').
// The nodes carry no row and column, and the document does not remember a
// byte-order mark (it is never saved through TinyXML's own file calls here).
//
// Threads: any; nothing is shared between calls. The caller owns the
// document. The text is read within [text, text + size): no terminating NUL
// is needed, and none is read.

#include <cstddef>
#include <string>

#include <tinyxml.h>

namespace xmldoc {

// Fills *document from the text; false, with *error saying why (and where),
// when the text is refused. The document is cleared first either way.
bool Parse(const char* text, size_t size, TiXmlEncoding encoding, int maxDepth,
           TiXmlDocument* document, std::string* error);
inline bool Parse(const std::string& text, TiXmlEncoding encoding, int maxDepth,
                  TiXmlDocument* document, std::string* error) {
  return Parse(text.data(), text.size(), encoding, maxDepth, document, error);
}

// One line per node in document order, indented by depth, naming its kind
// and its bytes (escaped where they are not printable ASCII): for comparing
// two documents in tests and checks. Not recursive.
std::string Outline(const TiXmlNode& document);

}  // namespace xmldoc
