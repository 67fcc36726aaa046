// The queue file: what loading makes of each kind of file, the format it
// writes, the size limit, removal, and the start-up order of load and sends.
#include <gtest/gtest.h>
#include <json/json.h>
#include <tinyxml.h>

#include <filesystem>
#include <string>
#include <vector>

#include "VeskScreenSaver/report/VeskReportStorage.h"
#include "tests/report/report_env.h"
#include "tests/support/test_support.h"

namespace {

// Wraps the JSON in a queue file with a single list attribute.
std::string ListOf(const std::string& json) { return report_test::QueueFileText(json); }

// The "list" attributes of a queue file, in document order.
std::vector<std::string> Lists(const std::string& xml) {
  // Parsed with the legacy encoding; a document without a root yields an empty vector.
  std::vector<std::string> lists;
  TiXmlDocument document;
  document.Parse(xml.c_str(), nullptr, TIXML_ENCODING_LEGACY);
  TiXmlElement* root = document.RootElement();
  if (!root) return lists;
  for (TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
    if (const char* list = e->Attribute("list")) lists.push_back(list);
  }
  return lists;
}

std::vector<std::string> Datas(VeskReportStorage& storage) {
  std::vector<std::string> out;
  for (const ReportItem& item : storage.items()) out.push_back(item.data);
  return out;
}

// Nested(2) is "<report><report></report></report>": depth opening tags, then as many closing
// ones.
std::string Nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<report>";
  for (int i = 0; i < depth; ++i) text += "</report>";
  return text;
}

// Elements opened and never closed, behind an instruction that a count of
// the text without parsing it took to end at its "?>".
std::string NestedBehindAnInstruction(int depth) {
  // NestedBehindAnInstruction(2) is "<?x><a><a>?>".
  std::string text = "<?x>";
  for (int i = 0; i < depth; ++i) text += "<a>";
  return text + "?>";
}

// ManyItems(2) is [{"data":"n=1","isPost":false,"url":"u"},{"data":"n=2",...}], with items
// numbered from 1.
std::string ManyItems(int count) {
  std::string json = "[";
  for (int i = 1; i <= count; ++i) {
    json += (i > 1 ? "," : "") + std::string("{\"data\":\"n=") + std::to_string(i) +
            "\",\"isPost\":false,\"url\":\"u\"}";
  }
  return json + "]";
}

// Each test gets its own temporary folder; the queue file lies in a "dat" subfolder that may not
// exist yet.
class Storage : public ::testing::Test {
 protected:
  std::string Path() const { return m_dir.file("dat/report4screen.dat"); }
  vesk_test::TempDir m_dir;
};

// backup states whether loading rejected the file and copied it unchanged to ".bak". Integers are
// read as text (12, -7). isPost is true for 1 or true, and false for strings and objects. Elements
// that are not objects are skipped, and lists are read from any child element. Rejected cases: 65
// nesting levels, or valid content padded past kMaxFileBytes.
TEST_F(Storage, LoadingEachKindOfFile) {
  struct Case {
    const char* name;
    std::string file;  // "" with missing: no file at all
    bool missing;
    std::vector<ReportItem> items;
    bool backup;
  } cases[] = {
      {"missing", "", true, {}, false},
      {"empty", "", false, {}, false},
      {"empty list", ListOf(""), false, {}, false},
      {"two items",
       ListOf(R"([{"data":"a=1","isPost":false,"url":"https://s/d.do"},
                  {"data":"a=2","isPost":false,"url":"https://s/d.do"}])"),
       false,
       {{false, "https://s/d.do", "a=1"}, {false, "https://s/d.do", "a=2"}},
       false},
      {"integer texts", ListOf(R"([{"data":12,"isPost":0,"url":-7}])"), false, {{false, "-7", "12"}},
       false},
      {"isPost as integer, boolean or anything else",
       ListOf(R"([{"data":"i","isPost":1},{"data":"z","isPost":0},{"data":"b","isPost":true},
                  {"data":"s","isPost":"1"},{"data":"o","isPost":{}}])"),
       false,
       {{true, "", "i"}, {false, "", "z"}, {true, "", "b"}, {false, "", "s"}, {false, "", "o"}},
       false},
      {"other types leave fields empty", ListOf(R"([{"data":1.5,"url":["x"],"isPost":null}])"),
       false, {{false, "", ""}}, false},
      {"elements that are no objects are skipped", ListOf(R"([3,"x",{"data":"k"},null])"), false,
       {{false, "", "k"}}, false},
      {"every child with a list, in order",
       "<report><report list='[{\"data\":\"1\"}]'/><other x='1' list='[{\"data\":\"2\"}]'/>"
       "</report>",
       false,
       {{false, "", "1"}, {false, "", "2"}},
       false},
      {"bytes that are not UTF-8 kept", ListOf("[{\"data\":\"sver=\xce\xb4\xd6\xaa&a=1\"}]"), false,
       {{false, "", "sver=\xce\xb4\xd6\xaa&a=1"}}, false},
      {"damaged XML", "<report><report list='[{\"data\":\"1\"", false, {}, true},
      {"no element at all", "<!-- nothing -->", false, {}, true},
      {"list that is no JSON", ListOf("[{\"data\":"), false, {}, true},
      {"list that is no array", ListOf(R"({"data":"1"})"), false, {}, true},
      // Would overflow the parser's stack.
      {"nested too deeply", Nested(100000), false, {}, true},
      // The parser's stack overflowed at every start.
      {"nested deeply behind an instruction", NestedBehindAnInstruction(200000), false, {}, true},
      {"nested one level too deeply", Nested(65), false, {}, true},
      {"larger than a queue file",
       ListOf(R"([{"data":"1"}])") + std::string(VeskReportStorage::kMaxFileBytes, ' '), false,
       {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with neither the folder nor the file.
    std::filesystem::remove_all(m_dir.file("dat"));
    if (!c.missing) {
      ASSERT_TRUE(vesk_test::WriteFile(Path(), c.file));
    }
    VeskReportStorage storage(Path());
    storage.load();
    const std::vector<ReportItem> items = storage.items();
    ASSERT_EQ(items.size(), c.items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].data, c.items[i].data) << i;
      EXPECT_EQ(items[i].url, c.items[i].url) << i;
      EXPECT_EQ(items[i].isPost, c.items[i].isPost) << i;
    }
    EXPECT_EQ(std::filesystem::exists(Path() + ".bak"), c.backup);
    if (c.backup) {
      EXPECT_EQ(vesk_test::ReadFile(Path() + ".bak"), c.file);
    }
    // Loading a missing file does not create it, and addItem then keeps the item in memory only.
    if (c.missing) {
      EXPECT_FALSE(std::filesystem::exists(Path()));
      // Without a file the queue lives in memory and nothing is written.
      storage.addItem({false, "u", "d"});
      EXPECT_FALSE(std::filesystem::exists(Path()));
      EXPECT_EQ(storage.items().size(), 1u);
    } else {
      // Whatever was loaded, the file is a queue file afterwards.
      const std::string after = vesk_test::ReadFile(Path());
      TiXmlDocument document;
      document.Parse(after.c_str(), nullptr, TIXML_ENCODING_LEGACY);
      ASSERT_FALSE(document.Error()) << after;
      ASSERT_NE(document.RootElement(), nullptr) << after;
      EXPECT_STREQ(document.RootElement()->Value(), "report");
    }
  }
}

// createFile makes an empty file, and load replaces it with the bare root "<report />\n".
TEST_F(Storage, FirstStartWritesTheRootThenTheFirstFailedReport) {
  VeskReportStorage storage(Path());
  storage.createFile();
  ASSERT_TRUE(std::filesystem::exists(Path()));
  EXPECT_EQ(vesk_test::ReadFile(Path()), "");
  storage.load();
  EXPECT_EQ(vesk_test::ReadFile(Path()), "<report />\n");

  // The quote in the data must survive both the JSON and the XML escaping.
  storage.addItem({false, "https://s/dispatcher.do", "time=1&a=b c\"d"});
  const std::string file = vesk_test::ReadFile(Path());
  const std::vector<std::string> lists = Lists(file);
  ASSERT_EQ(lists.size(), 1u) << file;
  // One member a line, in this order.
  EXPECT_EQ(lists[0],
            "[\n"
            "   {\n"
            "      \"data\" : \"time=1&a=b c\\\"d\",\n"
            "      \"isPost\" : false,\n"
            "      \"url\" : \"https://s/dispatcher.do\"\n"
            "   }\n"
            "]\n");
  // The printer indents the child element by four spaces.
  EXPECT_EQ(file.rfind("<report>\n    <report list=", 0), 0u) << file;

  // A second start reads back what the first wrote.
  VeskReportStorage again(Path());
  again.createFile();
  again.load();
  ASSERT_EQ(again.items().size(), 1u);
  EXPECT_EQ(again.items()[0].data, "time=1&a=b c\"d");
  EXPECT_EQ(again.items()[0].url, "https://s/dispatcher.do");
  EXPECT_FALSE(again.items()[0].isPost);
}

// With a 1000-item cap, 1001 additions drop only n=1.
TEST_F(Storage, KeepsTheNewestThousand) {
  VeskReportStorage storage(Path());
  storage.createFile();
  storage.load();
  for (int i = 1; i <= 1001; ++i) storage.addItem({false, "u", "n=" + std::to_string(i)});
  VeskReportStorage reloaded(Path());
  reloaded.load();
  const std::vector<std::string> datas = Datas(reloaded);
  ASSERT_EQ(datas.size(), 1000u);
  EXPECT_EQ(datas.front(), "n=2");
  EXPECT_EQ(datas.back(), "n=1001");
}

// Loading keeps all 1500 items without trimming. One addition then drops only the single oldest:
// 1500 + 1 = 1501, and dropping n=1 leaves 1500, from n=2 to n=1501.
TEST_F(Storage, LoadingKeepsEveryItemAndAnAdditionDropsOnlyTheOldest) {
  ASSERT_TRUE(vesk_test::WriteFile(Path(), ListOf(ManyItems(1500))));
  VeskReportStorage storage(Path());
  storage.load();
  EXPECT_EQ(storage.items().size(), 1500u);
  storage.addItem({false, "u", "n=1501"});
  VeskReportStorage reloaded(Path());
  reloaded.load();
  const std::vector<std::string> datas = Datas(reloaded);
  ASSERT_EQ(datas.size(), 1500u);
  EXPECT_EQ(datas.front(), "n=2");
  EXPECT_EQ(datas.back(), "n=1501");
}

// After loading, the file holds only one list; new items are appended to the joined list.
TEST_F(Storage, SeveralListsAreJoinedIntoTheFirst) {
  ASSERT_TRUE(vesk_test::WriteFile(
      Path(), "<report><report list='[{\"data\":\"1\"}]'/><other x='1' list='[{\"data\":\"2\"}]'/>"
              "</report>"));
  VeskReportStorage storage(Path());
  storage.load();
  EXPECT_EQ(Datas(storage), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Lists(vesk_test::ReadFile(Path())).size(), 1u);
  storage.addItem({false, "u", "3"});
  VeskReportStorage reloaded(Path());
  reloaded.load();
  EXPECT_EQ(Datas(reloaded), (std::vector<std::string>{"1", "2", "3"}));
  // The element that held the second list keeps its other attributes.
  EXPECT_NE(vesk_test::ReadFile(Path()).find("<other x=\"1\" />"), std::string::npos);
}

// A FIFO at the path must block none of the calls; the item stays in memory, the FIFO stays in
// place, and no backup is made.
TEST_F(Storage, AFifoIsLeftAloneWithoutWaiting) {
  VeskReportStorage storage(Path());
  EXPECT_TRUE(vesk_test::ReturnsWithoutBlockingOnFifo(Path(), [&] {
    storage.createFile();
    storage.load();
    storage.addItem({false, "u", "d"});
  }));
  EXPECT_EQ(storage.items().size(), 1u);
  EXPECT_TRUE(std::filesystem::is_fifo(Path()));
  EXPECT_FALSE(std::filesystem::exists(Path() + ".bak"));
}

// The file must be 0600 and its folder 0700.
TEST_F(Storage, TheFileIsPrivate) {
  VeskReportStorage storage(Path());
  storage.createFile();
  storage.load();
  storage.addItem({false, "u", "d"});
  using std::filesystem::perms;
  EXPECT_EQ(std::filesystem::status(Path()).permissions(), perms::owner_read | perms::owner_write);
  EXPECT_EQ(std::filesystem::status(m_dir.file("dat")).permissions(), perms::owner_all);
}

// removeItem takes the oldest item whose url and data both match, then rewrites the file. Starting
// from u1/same, u2/other, u1/same, u3/same, the first step removes the first u1, and a request
// with no match changes nothing.
TEST_F(Storage, RemovalTakesTheOldestEqualItemAndRewritesTheFile) {
  VeskReportStorage storage(Path());
  storage.createFile();
  storage.load();
  storage.addItem({false, "u1", "same"});
  storage.addItem({false, "u2", "other"});
  storage.addItem({false, "u1", "same"});
  storage.addItem({false, "u3", "same"});

  struct Step {
    ReportItem remove;
    std::vector<std::string> urls;  // left, oldest first
  } steps[] = {
      {{false, "u1", "same"}, {"u2", "u1", "u3"}},
      {{false, "u1", "missing"}, {"u2", "u1", "u3"}},
      // The same data to another address is another item.
      {{false, "u3", "same"}, {"u2", "u1"}},
      {{false, "u2", "same"}, {"u2", "u1"}},
      {{false, "u1", "same"}, {"u2"}},
      {{false, "u2", "other"}, {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.remove.url + " " + s.remove.data);
    storage.removeItem(s.remove);
    VeskReportStorage reloaded(Path());
    reloaded.load();
    std::vector<std::string> urls;
    for (const ReportItem& item : reloaded.items()) urls.push_back(item.url);
    EXPECT_EQ(urls, s.urls);
  }
  // The last removal leaves the attribute with an empty value.
  EXPECT_EQ(Lists(vesk_test::ReadFile(Path())), std::vector<std::string>{""});
  // toJson overwrites its argument even when the queue is empty.
  std::string json = "unchanged";
  storage.toJson(json);
  EXPECT_EQ(json, "");
}

TEST_F(Storage, QueriesThatLookLikeCharacterReferencesAreReadBackAsTheyWere) {
  // Data that looks like XML character references must read back as the same text, not as the
  // characters they name, and loading must not reject the file (no .bak).
  const std::vector<std::string> datas = {"a=&#x41;&b=1", "a=1&#xq", "a=1&#x"};
  {
    VeskReportStorage storage(Path());
    storage.createFile();
    storage.load();
    for (const std::string& data : datas) storage.addItem({false, "u", data});
  }
  VeskReportStorage reloaded(Path());
  reloaded.load();
  EXPECT_EQ(Datas(reloaded), datas) << vesk_test::ReadFile(Path());
  EXPECT_FALSE(std::filesystem::exists(Path() + ".bak"));
}

// setValue changes the first element below the root that holds the attribute (b, not c); when none
// does, it appends a "report" element with it. The third argument decides whether the file is
// written now.
TEST_F(Storage, SetValueChangesTheFirstAttributeOrAppendsAnElement) {
  ASSERT_TRUE(vesk_test::WriteFile(
      Path(), "<report><a x='1'/><b list='[]' y='2'/><c y='3'/></report>"));
  VeskReportStorage storage(Path());
  storage.load();
  storage.setValue("y", "new", false);
  // Not saved yet.
  EXPECT_NE(vesk_test::ReadFile(Path()).find("y='2'"), std::string::npos);
  storage.setValue("other", "v", true);
  const std::string file = vesk_test::ReadFile(Path());
  EXPECT_NE(file.find("<b list=\"[]\" y=\"new\" />"), std::string::npos) << file;
  EXPECT_NE(file.find("<c y=\"3\" />"), std::string::npos) << file;
  EXPECT_NE(file.find("<report other=\"v\" />"), std::string::npos) << file;
}

// Items added before load are placed after the loaded ones, and load writes the file at once.
TEST_F(Storage, ReportsQueuedBeforeTheLoadAreKeptAfterTheLoadedOnes) {
  ASSERT_TRUE(vesk_test::WriteFile(
      Path(), ListOf(R"([{"data":"old1","isPost":false,"url":"u"},
                         {"data":"old2","isPost":false,"url":"u"}])")));
  VeskReportStorage storage(Path());
  // A send on thread 5 may fail before thread 1 has loaded the file.
  storage.addItem({false, "u", "early"});
  storage.load();
  EXPECT_EQ(Datas(storage), (std::vector<std::string>{"old1", "old2", "early"}));
  // And the file holds it at once, not only after the next change.
  VeskReportStorage reloaded(Path());
  reloaded.load();
  EXPECT_EQ(Datas(reloaded), (std::vector<std::string>{"old1", "old2", "early"}));
}

// An item added between createFile and load must survive load reading the empty file.
TEST_F(Storage, AnEarlyReportSurvivesAFirstStart) {
  VeskReportStorage storage(Path());
  storage.createFile();
  storage.addItem({false, "u", "early"});
  storage.load();
  VeskReportStorage reloaded(Path());
  reloaded.load();
  EXPECT_EQ(Datas(reloaded), std::vector<std::string>{"early"});
}

// When the backup cannot be made, load and later additions leave the damaged file byte for byte as
// it was.
TEST_F(Storage, ADamagedFileThatCannotBeKeptIsLeftAlone) {
  const std::string damaged = "<report><report list='[";
  ASSERT_TRUE(vesk_test::WriteFile(Path(), damaged));
  // Something that is not a file stands where the copy would go.
  std::filesystem::create_directories(Path() + ".bak/x");
  VeskReportStorage storage(Path());
  storage.load();
  storage.addItem({false, "u", "d"});
  EXPECT_EQ(vesk_test::ReadFile(Path()), damaged);
}

}  // namespace
