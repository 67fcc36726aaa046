// Skins building control trees, the window slots and the window's life.

#include "tests/ui/ui_fixture.h"

#include <fstream>
#include <iterator>

namespace ui_test {
namespace {

// A bare Control subclass, so ControlCast can tell the hook-built control apart from the built-in
// ones.
class AnimLike : public ui::Control {};

// Tags the builder does not know are passed to CreateCustomControl in document order. A null
// answer drops the element together with its whole subtree. Attributes such as fillbk and bBlured
// still apply to a control the hook builds.
TEST_F(UiTest, SkinBuildsTreeWithCustomControlsAndSkipsUnknownElements) {
  WriteSkin("main.xml", R"(
    <Box name="root" bkcolor="#FF000000">
      <Label name="lab" text="hello" width="100" height="20"/>
      <AnimControl name="anim" fillbk="true" bBlured="true"/>
      <CefControl name="cef_control"><Label name="inside_skipped"/></CefControl>
      <HBox name="row" height="40"><Button name="btn" width="30" mouse="false"/></HBox>
    </Box>)");
  // InitWindow runs the onInit set here, so this checks that the tree and the handle both exist by
  // the time InitWindow runs.
  bool sawTreeInInit = false;
  TestWindow* w = Open(u"main.xml", [&](TestWindow* win) {
    // This must be set in setup, because the skin is built inside Create.
    win->custom = [](const std::u16string& tag) -> ui::Control* {
      return tag == u"AnimControl" ? new AnimLike : nullptr;
    };
    win->onInit = [win, &sawTreeInInit] {
      sawTreeInInit = win->FindControl(u"lab") != nullptr && win->GetHWND() != nullptr;
    };
  });
  EXPECT_TRUE(sawTreeInInit);
  // Built-in tags never reach the hook, and neither does the Label under CefControl, because that
  // whole subtree was dropped.
  EXPECT_EQ(w->customTags, (std::vector<std::u16string>{u"AnimControl", u"CefControl"}));

  auto* anim = ui::ControlCast<AnimLike>(w->FindControl(u"anim"));
  ASSERT_NE(anim, nullptr);
  EXPECT_TRUE(anim->IsFillBackground());
  EXPECT_TRUE(anim->IsBlurred());
  EXPECT_EQ(w->FindControl(u"cef_control"), nullptr);
  EXPECT_EQ(w->FindControl(u"inside_skipped"), nullptr);

  // Lookup with a type test.
  EXPECT_NE(ui::ControlCast<ui::Label>(w->FindControl(u"lab")), nullptr);
  // A control of the wrong type gives null rather than a mistyped pointer.
  EXPECT_EQ(ui::ControlCast<ui::Button>(w->FindControl(u"lab")), nullptr);
  // A Button element is built as ButtonTemplate<Control>, and mouse="false" turns its mouse
  // handling off.
  auto* btn = ui::ControlCast<ui::ButtonTemplate<ui::Control>>(w->FindControl(u"btn"));
  ASSERT_NE(btn, nullptr);
  EXPECT_FALSE(btn->IsMouseEnabled());
  EXPECT_NE(ui::ControlCast<ui::Box>(w->FindControl(u"row")), nullptr);
  EXPECT_EQ(w->GetRoot()->GetName(), u"root");
  EXPECT_EQ(ui::ControlCast<ui::Label>(w->FindControl(u"lab"))->GetText(), u"hello");
  // "#FF000000" is read as the ARGB value 0xFF000000.
  EXPECT_EQ(w->GetRoot()->GetBkColor(), 0xFF000000u);
}

// An absent file and an unclosed tag both still give a successful Create, an empty root box, and a
// call to InitWindow.
TEST_F(UiTest, MissingOrBrokenSkinGivesAnEmptyWindow) {
  WriteSkin("broken.xml", "<Box><Label name='x'");
  for (const char16_t* file : {u"absent.xml", u"broken.xml"}) {
    bool initRan = false;
    TestWindow* w = Open(file, [&](TestWindow* win) { win->onInit = [&] { initRan = true; }; });
    EXPECT_TRUE(initRan) << "InitWindow runs on an empty tree too";
    ASSERT_NE(w->GetRoot(), nullptr);
    EXPECT_EQ(w->GetRoot()->GetCount(), 0u);
    EXPECT_EQ(w->FindControl(u"x"), nullptr);
  }
}

// BuildSkin gives null for a FIFO and for a file over kMaxSkinFileBytes. Its non-null root belongs
// to the caller, hence the delete.
TEST_F(UiTest, ASkinThatIsNoRegularFileOrTooLargeIsNotRead) {
  const std::string fifo = ThemeFile("test/fifo.xml");
  // Reading a FIFO with no writer could wait forever, so the check also requires the call to come
  // back.
  EXPECT_TRUE(vesk_test::ReturnsWithoutBlockingOnFifo(
      fifo, [&] { EXPECT_EQ(ui::BuildSkin(fifo, nullptr), nullptr); }));
  // The padding alone is kMaxSkinFileBytes spaces inside an XML comment, so the file stays well
  // formed but exceeds the limit by its markup.
  WriteSkin("big.xml", "<Box><Label name='x'/></Box><!--" +
                           std::string(ui::kMaxSkinFileBytes, ' ') + "-->");
  EXPECT_EQ(ui::BuildSkin(ThemeFile("test/big.xml"), nullptr), nullptr);
  WriteSkin("small.xml", "<Box><Label name='x'/></Box>");
  ui::Box* root = ui::BuildSkin(ThemeFile("test/small.xml"), nullptr);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetCount(), 1u);
  delete root;
}

// For example, NestedBoxes(2, "<L/>") is "<Box><Box><L/></Box></Box>".
std::string NestedBoxes(int depth, const std::string& inner) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<Box>";
  text += inner;
  for (int i = 0; i < depth; ++i) text += "</Box>";
  return text;
}

// Within the size limit of a skin file.
std::string OpenedElements(int depth) {
  // Only opening tags are written, 3 bytes per level, so 300000 levels take 900000 bytes.
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<a>";
  return text;
}

// Every case overwrites deep.xml and opens it. A built case yields one child under the root and
// finds "x"; a rejected case yields an empty root.
TEST_F(UiTest, SkinsNestedTooDeeplyOrNotUtf8GiveAnEmptyWindow) {
  // The fixture is read byte for byte in binary mode. The test only needs it to be non-empty.
  std::ifstream in(std::string(XML_FIXTURES) + "/skin_tinyxml_utf8_overread.xml", std::ios::binary);
  const std::string overread((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(overread.empty());
  // In the limit case, Window plus kMaxSkinNesting−2 boxes plus the Label make exactly
  // kMaxSkinNesting levels; the next case adds one more box.
  struct Case {
    const char* what;
    std::string file;
    bool builds;
  } cases[] = {
      // The window element, its boxes and a label, as deep as allowed.
      {"at the limit",
       "<Window>" + NestedBoxes(ui::kMaxSkinNesting - 2, "<Label name='x'/>") + "</Window>", true},
      {"one level deeper",
       "<Window>" + NestedBoxes(ui::kMaxSkinNesting - 1, "<Label name='x'/>") + "</Window>", false},
      // The skin builder's thread overflowed its stack.
      {"300,000 levels", "<Window>" + OpenedElements(300000), false},
      // The parser read past the text's end.
      {"ending in a UTF-8 lead byte", overread, false},
  };
  // These files are written directly rather than through WriteSkin, which would create the folder,
  // and they carry no XML declaration.
  std::filesystem::create_directories(ThemeFile("test"));
  for (const Case& c : cases) {
    ASSERT_TRUE(vesk_test::WriteFile(ThemeFile("test/deep.xml"), c.file));
    TestWindow* w = Open(u"deep.xml");
    ASSERT_NE(w->GetRoot(), nullptr) << c.what;
    EXPECT_EQ(w->FindControl(u"x") != nullptr, c.builds) << c.what;
    EXPECT_EQ(w->GetRoot()->GetCount(), c.builds ? 1u : 0u) << c.what;
  }
}

// With no host installed, Create fails and leaves no handle. The window lives on the stack and is
// not tracked in m_windows.
TEST_F(UiTest, CreateWithoutWindowSystemReturnsNull) {
  ui::HeadlessHost::Reset();
  TestWindow w(u"absent.xml");
  EXPECT_EQ(w.Create(nullptr, u"t", 0, 0), nullptr);
  EXPECT_EQ(w.GetHWND(), nullptr);
}

// Close only posts the request. Drain runs OnClose, the destruction, and the deletion, whose
// destructor sets the flag; the host stays reachable by handle and reports itself destroyed.
TEST_F(UiTest, CloseRunsOnCloseThenDestroyAndDeletesTheWindow) {
  WriteSkin("main.xml", "<Box/>");
  bool destroyed = false;
  TestWindow* w = Open(u"main.xml", [&](TestWindow* win) { win->destroyed = &destroyed; });
  HWND hwnd = w->GetHWND();
  w->Close(1);
  EXPECT_FALSE(destroyed) << "close is posted, not run at once";
  m_ui.Drain();
  EXPECT_TRUE(destroyed);
  EXPECT_TRUE(ui::HeadlessHost::ForHandle(hwnd)->IsDestroyed());
}

// Removing the window from m_windows before deleting it keeps ~UiTest from passing a freed pointer
// to ForWindow. The host outlives the window: it is destroyed and answers 0.
TEST_F(UiTest, DeletingAnOpenWindowDetachesItsHost) {
  WriteSkin("main.xml", "<Box/>");
  TestWindow* w = Open(u"main.xml");
  ui::HeadlessHost* host = Host(w);
  w->Close();
  m_windows.clear();
  delete w;
  m_ui.Drain();  // the posted close finds no window
  EXPECT_TRUE(host->IsDestroyed());
  EXPECT_EQ(host->Send(ui::msg::kLButtonDown, 0, 0), 0);
}

// keepOnClose marks the close as handled, so the base class never destroys the window.
TEST_F(UiTest, HandledCloseKeepsTheWindow) {
  WriteSkin("main.xml", "<Box/>");
  bool destroyed = false;
  TestWindow* w = Open(u"main.xml", [&](TestWindow* win) {
    win->destroyed = &destroyed;
    win->keepOnClose = true;
  });
  w->Close();
  m_ui.Drain();
  EXPECT_EQ(w->closes, 1);
  EXPECT_EQ(w->destroys, 0);
  EXPECT_FALSE(destroyed);
  // The local flag dies before the fixture destroys the window, and the destructor would otherwise
  // write through this pointer.
  w->destroyed = nullptr;  // the fixture destroys it after this scope
}

// "#AARRGGBB" is read as is, and "#RRGGBB" gets alpha FF. Lowercase hex and names added with
// AddColor are accepted. A five-digit value, a non-hex digit, an unknown name, or an empty string
// gives 0.
TEST(ColorTest, ParsesHexAndNames) {
  ui::GlobalManager::AddColor(u"black", 0xFF000000);
  struct Case {
    const char16_t* text;
    ui::Color want;
  } cases[] = {
      {u"#FF102030", 0xFF102030}, {u"#102030", 0xFF102030}, {u"#80ffffff", 0x80FFFFFF},
      {u"black", 0xFF000000},     {u"nosuch", 0},           {u"#12345", 0},
      {u"#GG000000", 0},          {u"", 0},
  };
  // Numbers each case in the failure message.
  int i = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(ui::GlobalManager::ParseColor(c.text), c.want) << "case " << i++;
  }
}

// Startup reads the Color table of global.xml from the theme folder. The resource path gets
// slashes and a trailing slash. A second Startup with a table nested too deeply reads nothing, so
// "gold" gives 0, neither its old value nor #FF000001.
TEST_F(UiTest, ThemeColourTableIsReadAtStartup) {
  // ThemeFile("") is the theme folder itself.
  std::filesystem::create_directories(ThemeFile(""));
  ASSERT_TRUE(vesk_test::WriteFile(ThemeFile("global.xml"),
                                   "<Global><Color name='bk_transparent_00' value='#00000000'/>"
                                   "<Color name='gold' value='#FFFFD700'/></Global>"));
  ui::GlobalManager::Startup(m_dir.path() + "/resources/", u"themes\\default", u"lang\\zh_CN");
  EXPECT_EQ(ui::GlobalManager::GetColor(u"gold"), 0xFFFFD700u);
  EXPECT_EQ(ui::GlobalManager::GetResourcePath(), m_dir.path() + "/resources/themes/default/");
  // A table nested deeply enough to overflow the start-up's stack is not read.
  ASSERT_TRUE(vesk_test::WriteFile(ThemeFile("global.xml"),
                                   "<Global><Color name='gold' value='#FF000001'/>" +
                                       OpenedElements(300000)));
  ui::GlobalManager::Startup(m_dir.path() + "/resources/", u"themes\\default", u"lang\\zh_CN");
  EXPECT_EQ(ui::GlobalManager::GetColor(u"gold"), 0u);
}

}  // namespace
}  // namespace ui_test

namespace ui_test {
namespace {

// The hook given to Startup is used only when the window's own hook returns null. "Shared" comes
// from the global hook, "Both" from the window's Label, and "Other" from neither, so it is
// dropped.
TEST_F(UiTest, StartupCallbackCreatesWhatTheWindowDoesNot) {
  ui::GlobalManager::Startup(m_dir.path() + "/resources", u"themes/default", u"lang/zh_CN",
                             [](const std::u16string& tag) -> ui::Control* {
                               return tag == u"Shared" || tag == u"Both" ? new ui::Control
                                                                         : nullptr;
                             });
  // The language is kept exactly as given, slashes included.
  EXPECT_EQ(ui::GlobalManager::GetLanguage(), u"lang/zh_CN");
  WriteSkin("cb.xml", "<Box><Shared name='s'/><Both name='b'/><Other name='o'/></Box>");
  ui::Label* fromWindow = nullptr;
  TestWindow* w = Open(u"cb.xml", [&](TestWindow* win) {
    win->custom = [&](const std::u16string& tag) -> ui::Control* {
      if (tag != u"Both") return nullptr;
      fromWindow = new ui::Label;
      return fromWindow;
    };
  });
  EXPECT_NE(w->FindControl(u"s"), nullptr);
  EXPECT_EQ(w->FindControl(u"b"), fromWindow) << "the window's hook comes first";
  EXPECT_EQ(w->FindControl(u"o"), nullptr);
}

}  // namespace
}  // namespace ui_test

namespace ui_test {
namespace {

// BuildSkin's third argument receives the Window element's size attribute as "w,h", with spaces
// allowed. A missing attribute, a single number, a zero, or a non-number gives {0,0}; the initial
// {-1,-1} shows the size is written even then.
TEST_F(UiTest, WindowElementGivesItsSize) {
  struct Case {
    const char* window;
    SIZE size;
  } cases[] = {
      {"<Window size=\"360,64\">", {360, 64}},
      {"<Window size=\" 20 , 10 \">", {20, 10}},
      {"<Window>", {0, 0}},
      {"<Window size=\"360\">", {0, 0}},
      {"<Window size=\"0,64\">", {0, 0}},
      {"<Window size=\"wide,high\">", {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window);
    ASSERT_TRUE(vesk_test::WriteFile(ThemeFile("sized.xml"), std::string(c.window) +
                                                                 "<Box name=\"root\"/></Window>"));
    SIZE size{-1, -1};
    std::unique_ptr<ui::Box> root(ui::BuildSkin(ThemeFile("sized.xml"), nullptr, &size));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(size, c.size);
  }
}

}  // namespace
}  // namespace ui_test
