// XML text read into TinyXML documents through expat: the same values as
// TinyXML's own parse where both read the text, refusal of what is not XML
// or is nested too deeply, no deep calls and no reads past the text.

#include "platform/xmldoc/xmldoc.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace {

const char kBom[] = "\xEF\xBB\xBF";

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(XML_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_TRUE(in.good() || in.eof()) << name;
  return s.str();
}

std::string Nested(const std::string& open, const std::string& close, int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

// TinyXML's own reading, for texts too small to overflow its stack.
std::string TinyXmlOutline(const std::string& text, TiXmlEncoding encoding) {
  TiXmlDocument document;
  document.Parse(text.c_str(), nullptr, encoding);
  return document.Error() ? "error" : xmldoc::Outline(document);
}

std::string GateOutline(const std::string& text, TiXmlEncoding encoding, int depth = 64) {
  TiXmlDocument document;
  std::string error;
  if (!xmldoc::Parse(text, encoding, depth, &document, &error)) return "error: " + error;
  EXPECT_EQ(error, "");
  return xmldoc::Outline(document);
}

const TiXmlEncoding kEncodings[] = {TIXML_ENCODING_LEGACY, TIXML_ENCODING_UNKNOWN,
                                    TIXML_ENCODING_UTF8};

TEST(XmlGate, ReadsWhatTinyXmlReads) {
  const std::string documents[] = {
      // As the stores write them, with and without a byte-order mark.
      "<global>\n    <data key_userinfo=\"{&quot;uuid&quot;:&quot;u1&quot;}\" />\n"
      "    <data key_wallpaper_path=\"/img/a b.jpg\" other='1' />\n</global>\n",
      kBom + std::string("<global>\n    <data key_wallpaper_path=\"/\xE5\x9B\xBE.jpg\" />\n</global>\n"),
      "<report>\n    <report list=\"[&#x0A;   {&#x0A;      &quot;data&quot; : &quot;a=1&amp;b=2&quot;"
      "&#x0A;   }&#x0A;]&#x0A;\" />\n</report>\n",
      // Declarations: their encoding decides how an unknown encoding is read.
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone='yes'?>\n<a x=\"&#x4E2D;\">&#233;</a>",
      "<?xml version=\"1.0\"?><a x=\"&#x4E2D;\">&#233;</a>",
      "<?xml version='1.0' encoding='GBK'?><a x=\"&#x4E2D;\">\xD6\xD0&#233;</a>",
      "<?xml version='1.0' encoding='utf8-ish'?><a>&#x10437;&#65;</a>",
      // Texts: condensed, references expanded after condensing, blank ones dropped.
      "<a>  one\r\n\t two  <b/>   <c> </c>&#32;<d>&#x20;x&#x20;</d>\n\n</a>",
      "<a>&lt;&gt;&amp;&apos;&quot; &#60;&#x3c;</a>",
      "<a><![CDATA[ raw <b> &amp; ]]>t<![CDATA[]]><!-- a <comment> & -->u</a>",
      "<!-- before --><?pi data?><a><?inner x?></a><!-- after -->",
      "<!DOCTYPE a SYSTEM \"a.dtd\"><a/>",
      // Attributes keep their white space and take either quote.
      "<a b=\"x\r\n\ty\" c='\"' d=\"'\" e = \"1\"\n f='&#9;&#10;&#13;'/>",
      // Control characters, as TinyXML's printer writes them.
      "<a v=\"&#x01;&#x1F;&#8;\">&#x0B;z&#x0C;</a>",
      // Bytes above 127: characters of their own in legacy text.
      "<a v=\"\xE9\xFF\x80\">\xA0\xC3\xA9</a>",
      // In UTF-8, byte-order marks are skipped where white space is.
      std::string("<a>") + kBom + " x" + kBom + "</a>",
      "<a:b c:d=\"1\" _e.f-g=\"2\"><x\xC2\xB7/></a:b>",
  };
  for (const std::string& text : documents) {
    for (TiXmlEncoding encoding : kEncodings) {
      const std::string tiny = TinyXmlOutline(text, encoding);
      const std::string ours = GateOutline(text, encoding);
      if (ours.rfind("error", 0) == 0) {
        // Refused where TinyXML refuses too, or where the text is not UTF-8.
        EXPECT_TRUE(tiny == "error" || encoding != TIXML_ENCODING_LEGACY) << text << "\n" << ours;
        continue;
      }
      EXPECT_EQ(ours, tiny) << "encoding " << encoding << ": " << text;
    }
  }
}

TEST(XmlGate, ReadsBackEveryValueTheStoresWrite) {
  // Each byte but NUL, alone and among text, in a value and a text, printed
  // as the stores print their documents.
  std::string all;
  for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
  std::vector<std::string> values = {all, " lead and trail ", "&#x41;&amp;", "a\r\nb"};
  for (int c = 1; c < 256; ++c) values.push_back(std::string("x") + static_cast<char>(c) + "y");
  for (const std::string& value : values) {
    TiXmlDocument written;
    auto* root = new TiXmlElement("global");
    written.LinkEndChild(root);
    auto* data = new TiXmlElement("data");
    data->SetAttribute("key_wallpaper_path", value);
    root->LinkEndChild(data);
    TiXmlPrinter printer;
    written.Accept(&printer);
    const std::string text = printer.Str();
    for (TiXmlEncoding encoding : {TIXML_ENCODING_LEGACY, TIXML_ENCODING_UNKNOWN}) {
      TiXmlDocument read;
      std::string error;
      ASSERT_TRUE(xmldoc::Parse(text, encoding, 64, &read, &error)) << text << ": " << error;
      const TiXmlElement* element = read.RootElement()->FirstChildElement("data");
      ASSERT_NE(element, nullptr);
      // What TinyXML itself reads back (a printed "&#x" is read as a reference).
      TiXmlDocument tiny;
      tiny.Parse(text.c_str(), nullptr, encoding);
      EXPECT_EQ(element->Attribute("key_wallpaper_path"),
                std::string(tiny.RootElement()->FirstChildElement("data")->Attribute(
                    "key_wallpaper_path")))
          << text;
      if (value.find("&#x") == std::string::npos) {
        EXPECT_EQ(element->Attribute("key_wallpaper_path"), value) << text;
      }
    }
  }
}

TEST(XmlGate, RefusesWhatIsNotXmlOrNestedTooDeeply) {
  struct Case {
    const char* what;
    std::string text;
    TiXmlEncoding encoding;
    const char* error;  // part of the reason given
  } cases[] = {
      {"empty", "", TIXML_ENCODING_LEGACY, "no element found"},
      {"unfinished", "<global><data key_userinfo=\"{}\"", TIXML_ENCODING_UNKNOWN, "line 1"},
      {"one level too deep", Nested("<a>", "</a>", 65), TIXML_ENCODING_LEGACY,
       "nested deeper than 64"},
      {"an instruction ending at its first '>' for TinyXML",
       "<?x>" + Nested("<a>", "", 100) + "?>", TIXML_ENCODING_LEGACY, "line 1"},
      {"a quote after '<'", "<'>" + Nested("<a>", "</a>", 100), TIXML_ENCODING_UNKNOWN,
       "not well-formed"},
      {"a lead byte that takes in a comment's start",
       kBom + std::string("<g>\xF0<!--") + Nested("<a>", "", 100) + "-->", TIXML_ENCODING_UNKNOWN,
       "not well-formed"},
      {"a lead byte at the end", "<a>\xE2", TIXML_ENCODING_UTF8, "line 1"},
      {"a lead byte at the end of a value",
       kBom + std::string("<a b=\"\xF1"), TIXML_ENCODING_UNKNOWN, "line 1"},
      {"not UTF-8 under a UTF-8 declaration",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?><a>\xE9t\xE9</a>", TIXML_ENCODING_UNKNOWN,
       "not well-formed"},
      {"an entity declared inside", "<!DOCTYPE a [<!ENTITY e \"<b><b>\">]><a>&e;</a>",
       TIXML_ENCODING_LEGACY, "internal subset"},
      {"an entity never declared", "<a>&e;</a>", TIXML_ENCODING_LEGACY, "undefined entity"},
      {"a NUL byte", std::string("<a>\0</a>", 8), TIXML_ENCODING_LEGACY, "NUL byte at offset 3"},
      // A value holding NUL could not be written back whole.
      {"a reference to NUL", "<a v=\"x&#x00;y\"/>", TIXML_ENCODING_LEGACY, "reference to invalid"},
      {"a decimal reference to NUL", "<a>&#0;</a>", TIXML_ENCODING_UTF8, "reference to invalid"},
      {"UTF-16 without a mark", std::string("<\0a\0/\0>\0", 8), TIXML_ENCODING_UTF8, "NUL"},
      {"a UTF-16 mark", "\xFF\xFE<a/>", TIXML_ENCODING_UNKNOWN, "byte-order mark"},
      {"a UTF-8 mark where bytes are read one by one", kBom + std::string("<a/>"),
       TIXML_ENCODING_LEGACY, "byte-order mark"},
      {"text after the root", "<a/>junk", TIXML_ENCODING_LEGACY, "junk after document element"},
      {"a reference to a character XML has not", "<a>&#xD800;</a>", TIXML_ENCODING_UTF8,
       "invalid character"},
  };
  for (const Case& c : cases) {
    TiXmlDocument document;
    std::string error;
    EXPECT_FALSE(xmldoc::Parse(c.text, c.encoding, 64, &document, &error)) << c.what;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(document.FirstChild(), nullptr) << c.what;
  }
  // The limit itself is allowed.
  EXPECT_EQ(GateOutline(Nested("<a>", "</a>", 64), TIXML_ENCODING_LEGACY).rfind("error", 0),
            std::string::npos);
}

// Runs body on a thread with a small stack: it must not call deep.
void OnSmallStack(const std::function<void()>& body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Room for the gate's frames under AddressSanitizer, far too little for
  // one call per element.
  pthread_attr_setstacksize(&attr, 512 * 1024);
  pthread_t thread;
  auto run = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(XmlGate, HundredsOfThousandsOfNestedElementsAreRefusedWithoutDeepCalls) {
  const std::string texts[] = {
      Nested("<Box>", "</Box>", 300000),
      "<?x>" + Nested("<a>", "", 200000) + "?>",
      "<'>" + Nested("<a>", "", 200000),
      kBom + std::string("<g>\xF0<!--") + Nested("<a>", "", 200000) + "-->",
  };
  for (const std::string& text : texts) {
    for (TiXmlEncoding encoding : kEncodings) {
      bool parsed = true;
      OnSmallStack([&] {
        TiXmlDocument document;
        std::string error;
        parsed = xmldoc::Parse(text, encoding, 256, &document, &error);
      });
      EXPECT_FALSE(parsed) << text.substr(0, 20);
    }
  }
  // Accepted as deep as the limit, and destroyed within it.
  bool parsed = false;
  OnSmallStack([&] {
    TiXmlDocument document;
    std::string error;
    parsed = xmldoc::Parse(Nested("<Box>", "</Box>", 256), TIXML_ENCODING_UTF8, 256, &document,
                           &error);
  });
  EXPECT_TRUE(parsed);
}

// Two pages, the second unreadable; the text ends at the first one's end.
class TextAtPageEnd {
 public:
  explicit TextAtPageEnd(const std::string& text) : m_page(sysconf(_SC_PAGESIZE)) {
    void* map = mmap(nullptr, 2 * m_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(map, MAP_FAILED);
    m_map = static_cast<char*>(map);
    EXPECT_EQ(mprotect(m_map + m_page, m_page, PROT_NONE), 0);
    EXPECT_LE(text.size(), m_page);
    m_text = m_map + m_page - text.size();
    std::memcpy(m_text, text.data(), text.size());
  }
  ~TextAtPageEnd() { munmap(m_map, 2 * m_page); }
  const char* text() const { return m_text; }

 private:
  size_t m_page;
  char* m_map = nullptr;
  char* m_text = nullptr;
};

TEST(XmlGate, ReadsNothingPastTheText) {
  struct Case {
    std::string text;
    TiXmlEncoding encoding;
    bool parses;
  } cases[] = {
      {Fixture("desktop_tinyxml_utf8_overread.xml"), TIXML_ENCODING_UNKNOWN, false},
      {Fixture("skin_tinyxml_utf8_overread.xml"), TIXML_ENCODING_UTF8, false},
      {Fixture("desktop_bom_pi_cdata_lead_byte_end.xml"), TIXML_ENCODING_UNKNOWN, false},
      {"<a>\xE2\x82", TIXML_ENCODING_UTF8, false},
      {"<a>&#x41", TIXML_ENCODING_LEGACY, false},
      {"<a x='1'>\xE2\x82\xAC</a>", TIXML_ENCODING_UTF8, true},
      {"<a>&#x41;t</a>", TIXML_ENCODING_LEGACY, true},
  };
  for (const Case& c : cases) {
    // The text ends where the readable memory ends: no terminating NUL.
    TextAtPageEnd memory(c.text);
    TiXmlDocument document;
    std::string error;
    EXPECT_EQ(xmldoc::Parse(memory.text(), c.text.size(), c.encoding, 64, &document, &error),
              c.parses)
        << c.text << ": " << error;
  }
}

TEST(XmlGate, ReadsMarkupWhereTinyXmlWouldMisreadIt) {
  struct Case {
    std::string text;
    std::string outline;
  } cases[] = {
      // An instruction ends at "?>", whatever '>' it holds.
      {"<a><?x > <b> ?>t</a>",
       "0 document\n1 element \"a\"\n2 unknown \"?x > <b> ?\"\n2 text \"t\"\n"},
      {"<!DOCTYPE a SYSTEM \"a>b\"><a/>",
       "0 document\n1 unknown \"!DOCTYPE a SYSTEM \\x22a>b\\x22\"\n1 element \"a\"\n"},
      // A name may start with ':'.
      {"<:a/>", "0 document\n1 element \":a\"\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GateOutline(c.text, TIXML_ENCODING_LEGACY), c.outline) << c.text;
    EXPECT_NE(TinyXmlOutline(c.text, TIXML_ENCODING_LEGACY), c.outline) << c.text;
  }
}

TEST(XmlGate, DamagedFilesFoundByFuzzingAreRefused) {
  struct Case {
    const char* file;
    TiXmlEncoding encoding;
  } cases[] = {
      {"desktop_declaration_lead_bytes.xml", TIXML_ENCODING_UNKNOWN},
      {"skin_declaration_lead_byte.xml", TIXML_ENCODING_UTF8},
      {"nesting_quote_lead_bytes.xml", TIXML_ENCODING_UNKNOWN},
      {"nesting_lead_bytes_nul.xml", TIXML_ENCODING_UNKNOWN},
  };
  for (const Case& c : cases) {
    const std::string text = Fixture(c.file);
    ASSERT_FALSE(text.empty()) << c.file;
    TiXmlDocument document;
    std::string error;
    EXPECT_FALSE(xmldoc::Parse(text, c.encoding, 64, &document, &error)) << c.file;
    EXPECT_FALSE(error.empty()) << c.file;
  }
}

}  // namespace
