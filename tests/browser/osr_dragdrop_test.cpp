// Drag and drop of the off-screen browser: the "HTML Format" text, the byte
// sink, the format enumerator, the conversions between drag data and data
// objects, the drop target's refusal of foreign drags, and whole drags over
// a window of the headless window system.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dragdrop/dragdrop.h"
#include "platform/winsys/winsys.h"
#include "tests/support/test_support.h"
#include "ui_components/cef_control/cef_manager.h"
#include "ui_components/cef_control/osr_dragdrop_win.h"

namespace {

using client::DataObjectWin;

int Header(const std::string& text, const char* key) {
  // Reads the integer after the key; -1 if the key is missing. atoi stops at the first non-digit,
  // so the rest of the line is ignored.
  const size_t at = text.find(key);
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + std::strlen(key));
}

TEST(HtmlClipboardText, OffsetsOfTheHeaderPointAtTheFragment) {
  struct Case {
    std::string url;
    int startHtml, endHtml, startFragment, endFragment;
  };
  const std::string html = "<b>hi</b>";  // 9 bytes
  // The source-URL line lengthens the header, so every offset moves by the same 23 bytes: 105 to
  // 128, 186 to 209. The fragment always spans 9 bytes, the length of the HTML.
  for (const Case& c : {Case{"", 105, 186, 141, 150}, Case{"http://a.b/", 128, 209, 164, 173}}) {
    const std::string text = DataObjectWin::MakeHtmlClipboardText(html, c.url);
    EXPECT_EQ(Header(text, "StartHTML:"), c.startHtml) << c.url;
    EXPECT_EQ(Header(text, "EndHTML:"), c.endHtml) << c.url;
    EXPECT_EQ(Header(text, "StartFragment:"), c.startFragment) << c.url;
    EXPECT_EQ(Header(text, "EndFragment:"), c.endFragment) << c.url;
    // EndHTML is the total length, so the text ends with the HTML block.
    EXPECT_EQ(static_cast<int>(text.size()), c.endHtml);
    EXPECT_EQ(text.substr(c.startFragment, c.endFragment - c.startFragment), html);
    EXPECT_EQ(text.substr(c.startHtml, 6), "<html>");

    std::string back, url;
    DataObjectWin::ExtractHtmlFragment(text, &back, &url);
    EXPECT_EQ(back, html);
    // The reader cuts the URL at the line feed, so the carriage return before it stays in the
    // result.
    EXPECT_EQ(url, c.url.empty() ? "" : c.url + "\r") << "the CR before the LF stays";
  }
  // Empty HTML yields an empty text even when a URL is given.
  EXPECT_EQ(DataObjectWin::MakeHtmlClipboardText("", "http://a.b/"), "");
}

TEST(HtmlClipboardText, HeaderOffsetsAreCheckedAgainstTheText) {
  const std::string body = "0123456789abcdefghijKLMNOPQRSTUVWXYZ";
  struct Case {
    std::string header;
    std::string html;
  };
  const Case cases[] = {
      {"StartFragment:-5\nEndFragment:20\n", ""},
      {"StartFragment:20\nEndFragment:10\n", ""},
      {"StartFragment:10\nEndFragment:99999\n", ""},
      {"StartFragment:99999999999999\nEndFragment:99999999999999\n", ""},
      {"EndFragment:20\n", ""},
  };
  // A text whose header names bytes 10 to 19 of itself.
  {
    // Offsets count from the start of the whole text, header included, so bytes 10 to 19 are taken
    // from inside the header line itself.
    std::string text = "StartFragment:10 EndFragment:20 " + body;
    std::string html, url;
    DataObjectWin::ExtractHtmlFragment(text, &html, &url);
    EXPECT_EQ(html, text.substr(10, 10));
  }
  // A negative start, an end before the start, an end past the text, values beyond the int range,
  // or a missing start each leave the output untouched.
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string html = "untouched", url;
    DataObjectWin::ExtractHtmlFragment(cases[i].header + body, &html, &url);
    EXPECT_EQ(html, "untouched") << cases[i].header;
  }
  // A fragment comment with the end marker before the start.
  std::string html = "untouched", url;
  // End marker before start marker: nothing is extracted.
  DataObjectWin::ExtractHtmlFragment("<html><!--EndFragment--><!--StartFragment-->x", &html, &url);
  EXPECT_EQ(html, "untouched");
}

TEST(BytesWriteHandler, GrowsBeforeTheWriteThatReachesTheEndAndSeeks) {
  // 10 is both the first size and the growth step.
  CefRefPtr<client::BytesWriteHandler> sink = new client::BytesWriteHandler(10);
  const std::string ten = "0123456789";
  const std::string more = "abcdefghijklmnopqrstuvwxy";  // five items of five bytes
  // A write that ends exactly at the buffer's end already grows it: 10 bytes into 10 grow it by
  // the step to 20.
  EXPECT_EQ(sink->Write(ten.data(), 1, 10), 10u);
  EXPECT_EQ(sink->GetDataSize(), 20);
  EXPECT_EQ(sink->Tell(), 10);
  EXPECT_EQ(std::string(static_cast<const char*>(sink->GetData()), 10), ten);
  // The write ends at 35, past 20, so the buffer grows by the larger of the step (10) and the
  // write (25) to 45.
  EXPECT_EQ(sink->Write(more.data(), 5, 5), 5u)
      << "25 bytes at 10: grows by the larger of step and bytes";
  EXPECT_EQ(sink->GetDataSize(), 45);
  // The item size times the count overflows size_t, so nothing is written and the position stays
  // at 35.
  EXPECT_EQ(sink->Write(ten.data(), SIZE_MAX / 2, 4), 0u) << "an overflowing size writes nothing";
  EXPECT_EQ(sink->Tell(), 35);
  EXPECT_EQ(std::string(static_cast<const char*>(sink->GetData()), 35), ten + more);

  CefRefPtr<client::BytesWriteHandler> sixteen = new client::BytesWriteHandler(16);
  struct Seek {
    int64_t offset;
    int whence;
    int result;
    int64_t position;
  };
  // SEEK_SET accepts 0 to 16 inclusive and refuses 17 and -1. From 16, SEEK_CUR by -6 gives 10,
  // and +7 would reach 17, so it is refused. An unknown origin fails. A failed seek leaves the
  // position where it was.
  const Seek seeks[] = {{-4, SEEK_END, 0, 12}, {4, SEEK_END, 0, 12},  {17, SEEK_END, -1, 12},
                        {16, SEEK_SET, 0, 16}, {17, SEEK_SET, -1, 16}, {-1, SEEK_SET, -1, 16},
                        {-6, SEEK_CUR, 0, 10}, {7, SEEK_CUR, -1, 10},  {0, 7, -1, 10}};
  for (const Seek& s : seeks) {
    EXPECT_EQ(sixteen->Seek(s.offset, s.whence), s.result) << s.offset << " " << s.whence;
    EXPECT_EQ(sixteen->Tell(), s.position) << s.offset << " " << s.whence;
  }
}

FORMATETC Format(CLIPFORMAT cf, DWORD tymed = TYMED_HGLOBAL) {
  FORMATETC f;
  f.cfFormat = cf;
  f.tymed = tymed;
  return f;
}

TEST(DragEnumFormatEtc, WalksCopiesAndClones) {
  DVTARGETDEVICE device;
  device.tdSize = 16;
  FORMATETC formats[2] = {Format(CF_UNICODETEXT), Format(client::cf_html)};
  // The target device is pointed at a local so the copy below can be told apart from it.
  formats[0].ptd = &device;
  IEnumFORMATETC* e = nullptr;
  // A count of zero or a missing array is refused.
  EXPECT_EQ(client::DragEnumFormatEtc::Create(0, formats, &e), E_INVALIDARG);
  EXPECT_EQ(client::DragEnumFormatEtc::Create(2, nullptr, &e), E_INVALIDARG);
  ASSERT_EQ(client::DragEnumFormatEtc::Create(2, formats, &e), S_OK);

  FORMATETC out[3];
  ULONG fetched = 99;
  // Asking for three of two entries returns S_FALSE and reports the two fetched.
  EXPECT_EQ(e->Next(3, out, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(out[1].cfFormat, client::cf_html);
  ASSERT_NE(out[0].ptd, nullptr);
  EXPECT_NE(out[0].ptd, &device) << "a deep copy";
  EXPECT_EQ(out[0].ptd->tdSize, 16u);
  // Each fetched entry owns its copied target device, and the caller frees it with CoTaskMemFree.
  CoTaskMemFree(out[0].ptd);

  EXPECT_EQ(e->Reset(), S_OK);
  // Resetting and skipping one leaves the position at the second entry, which the clone copies.
  EXPECT_EQ(e->Skip(1), S_OK);
  IEnumFORMATETC* clone = nullptr;
  ASSERT_EQ(e->Clone(&clone), S_OK);
  EXPECT_EQ(clone->Next(1, out, &fetched), S_OK);
  EXPECT_EQ(out[0].cfFormat, client::cf_html) << "the clone starts where the original stood";
  // One entry remains, so skipping two runs past the end.
  EXPECT_EQ(e->Skip(2), S_FALSE);
  void* unknown = nullptr;
  EXPECT_EQ(e->QueryInterface(IID::kDropTarget, &unknown), E_NOINTERFACE);
  // The original and the clone keep separate counts, each released to zero.
  EXPECT_EQ(clone->Release(), 0u);
  EXPECT_EQ(e->Release(), 0u);
}

// Drag data of a page: the library's own, with a file whose contents the
// test gives.
class PageDrag : public CefDragData {
 public:
  PageDrag() : m_data(CefDragData::Create()) {}
  bool IsLink() override { return m_data->IsLink(); }
  bool IsFragment() override { return m_data->IsFragment(); }
  bool IsFile() override { return !m_file.empty(); }
  CefString GetLinkURL() override { return m_data->GetLinkURL(); }
  CefString GetFragmentText() override { return m_data->GetFragmentText(); }
  CefString GetLinkTitle() override { return m_data->GetLinkTitle(); }
  CefString GetFragmentHtml() override { return m_data->GetFragmentHtml(); }
  CefString GetFragmentBaseURL() override { return m_data->GetFragmentBaseURL(); }
  CefString GetFileName() override { return m_fileName; }
  // Returns the size whether or not the bytes are written, which is how a file whose contents
  // never come is modelled.
  size_t GetFileContents(CefRefPtr<CefStreamWriter> writer) override {
    if (writer && m_writes) writer->Write(m_file.data(), 1, m_file.size());
    return m_file.size();
  }
  CefRefPtr<CefDragData> Clone() override { return m_data->Clone(); }

  CefRefPtr<CefDragData> m_data;
  std::string m_file;
  bool m_writes = true;  // false: the size is told, the contents never come
  CefString m_fileName;
  IMPLEMENT_REFCOUNTING(PageDrag);
};

// Formats in the order the object enumerates them; empty if enumeration fails.
std::vector<CLIPFORMAT> FormatsOf(IDataObject* data) {
  std::vector<CLIPFORMAT> out;
  IEnumFORMATETC* e = nullptr;
  if (data->EnumFormatEtc(DATADIR_GET, &e) != S_OK) return out;
  FORMATETC f;
  ULONG n = 0;
  while (e->Next(1, &f, &n) == S_OK) out.push_back(f.cfFormat);
  e->Release();
  return out;
}

std::string BytesOf(IDataObject* data, CLIPFORMAT cf) {
  FORMATETC f = Format(cf);
  STGMEDIUM m;
  if (data->GetData(&f, &m) != S_OK) return "<none>";
  std::string out(static_cast<const char*>(GlobalLock(m.hGlobal)), GlobalSize(m.hGlobal));
  ReleaseStgMedium(&m);
  return out;
}

TEST(DataObjectWin, CarriesTextLinkHtmlAndFileBothWays) {
  CefRefPtr<PageDrag> drag = new PageDrag;
  drag->m_data->SetLinkURL(CefString("https://a.example/x"));
  drag->m_data->SetFragmentText(CefString("words"));
  drag->m_data->SetFragmentHtml(CefString("<i>words</i>"));
  drag->m_data->SetFragmentBaseURL(CefString("https://a.example/"));
  drag->m_file = std::string(3000, 'z');
  drag->m_fileName = CefString("picture.png");

  IDataObject* data = nullptr;
  ASSERT_TRUE(DataObjectWin::FromDragData(drag.get(), &data));
  // Order: text, link, HTML, then the file's descriptor and contents.
  EXPECT_EQ(FormatsOf(data),
            (std::vector<CLIPFORMAT>{CF_UNICODETEXT, client::cf_url, client::cf_html,
                                     client::cf_file_descriptor, client::cf_file_contents}));
  const std::u16string link = u"https://a.example/x\n";
  // The link is UTF-16 and ends in a line feed and its terminating zero, hence (length + 1) * 2
  // bytes.
  EXPECT_EQ(BytesOf(data, client::cf_url),
            std::string(reinterpret_cast<const char*>(link.c_str()), (link.size() + 1) * 2))
      << "a link without a title ends in its line feed";
  EXPECT_EQ(BytesOf(data, client::cf_file_contents), drag->m_file);
  const std::string group = BytesOf(data, client::cf_file_descriptor);
  // Exactly one group descriptor with a single entry, which is copied out whole.
  ASSERT_EQ(group.size(), 596u);
  FILEGROUPDESCRIPTORW g;
  std::memcpy(&g, group.data(), sizeof g);
  EXPECT_EQ(g.cItems, 1u);
  EXPECT_EQ(g.fgd[0].dwFlags, FD_LINKUI);
  EXPECT_EQ(std::u16string(g.fgd[0].cFileName), u"picture.png");
  FORMATETC wrongMedium = Format(CF_UNICODETEXT, TYMED_FILE);
  STGMEDIUM m;
  // The right format on the wrong medium is refused by both calls.
  EXPECT_EQ(data->GetData(&wrongMedium, &m), DV_E_FORMATETC);
  EXPECT_EQ(data->QueryGetData(&wrongMedium), DV_E_FORMATETC);

  CefRefPtr<CefDragData> back = DataObjectWin::ToDragData(data);
  EXPECT_EQ(back->GetFragmentText().ToString(), "words");
  EXPECT_EQ(back->GetLinkURL().ToString(), "https://a.example/x");
  EXPECT_EQ(back->GetLinkTitle().ToString(), "");
  EXPECT_EQ(back->GetFragmentHtml().ToString(), "<i>words</i>");
  // The base URL travels in the HTML header's URL line, so it returns with its carriage return, as
  // in the clipboard-text test.
  EXPECT_EQ(back->GetFragmentBaseURL().ToString(), "https://a.example/\r");
  // Releasing to zero shows that converting back took no lasting reference to the object.
  EXPECT_EQ(data->Release(), 0u);
}

// A file whose contents never reach the sink still has both of its entries;
// the contents are then empty.
TEST(DataObjectWin, AFileWhoseContentsDoNotComeKeepsBothEntries) {
  CefRefPtr<PageDrag> drag = new PageDrag;
  drag->m_file = std::string(100, 'z');
  drag->m_writes = false;
  drag->m_fileName = CefString("lost.bin");
  IDataObject* data = nullptr;
  ASSERT_TRUE(DataObjectWin::FromDragData(drag.get(), &data));
  // No link, text or HTML was set, so only the two file formats are offered.
  EXPECT_EQ(FormatsOf(data),
            (std::vector<CLIPFORMAT>{client::cf_file_descriptor, client::cf_file_contents}));
  // The contents entry exists but is empty, not missing.
  EXPECT_EQ(BytesOf(data, client::cf_file_contents), "");
  EXPECT_EQ(BytesOf(data, client::cf_file_descriptor).size(), 596u);
  EXPECT_EQ(data->Release(), 0u);
}

// A data object over blocks the test makes.
IDataObject* ObjectOf(CLIPFORMAT cf, HGLOBAL block) {
  FORMATETC f = Format(cf);
  STGMEDIUM m;
  m.tymed = TYMED_HGLOBAL;
  m.hGlobal = block;
  return DataObjectWin::Create(&f, &m, 1);
}

HGLOBAL DropFiles(const std::u16string& names, DWORD pFiles, size_t extra = 0) {
  const size_t size = sizeof(DROPFILES) + names.size() * 2 + extra;
  // GPTR zero-fills the block, so header fields not set below stay zero.
  HGLOBAL h = GlobalAlloc(GPTR, size);
  auto* bytes = static_cast<uint8_t*>(GlobalLock(h));
  DROPFILES header;
  // pFiles is the offset from the block start at which the names begin; the names themselves are
  // always copied right after the header.
  header.pFiles = pFiles;
  header.fWide = TRUE;
  std::memcpy(bytes, &header, sizeof header);
  std::memcpy(bytes + sizeof header, names.data(), names.size() * 2);
  return h;
}

TEST(DataObjectWin, FileListsAndTextsAreReadWithinTheirBlocks) {
  struct Case {
    const char* what;
    HGLOBAL block;
    std::vector<std::string> paths;
    std::vector<std::string> names;  // what the page is shown of each
  };
  // Two names, each ending in a zero, plus the final zero of the list: 18 UTF-16 units.
  const std::u16string two(u"C:\\a\\one.txt\0two\0\0", 18);
  const std::u16string here(u"/home/u/pics/one.png\0/tmp/two\0\0", 31);
  const Case cases[] = {
      {"two names", DropFiles(two, sizeof(DROPFILES)), {"C:\\a\\one.txt", "two"}, {"one.txt", "two"}},
      {"paths of this system",
       DropFiles(here, sizeof(DROPFILES)),
       {"/home/u/pics/one.png", "/tmp/two"},
       {"one.png", "two"}},
      {"names start past the block", DropFiles(two, 4000), {}, {}},
      {"last name unterminated", DropFiles(std::u16string(u"abc"), sizeof(DROPFILES)), {}, {}},
      {"header larger than the block", GlobalAlloc(GPTR, 8), {}, {}},
  };
  auto texts = [](const std::vector<CefString>& in) {
    std::vector<std::string> out;
    for (auto& n : in) out.push_back(n.ToString());
    return out;
  };
  for (const Case& c : cases) {
    IDataObject* data = ObjectOf(CF_HDROP, c.block);
    CefRefPtr<CefDragData> drag = DataObjectWin::ToDragData(data);
    std::vector<CefString> paths, names;
    drag->GetFilePaths(paths);
    drag->GetFileNames(names);
    EXPECT_EQ(texts(paths), c.paths) << c.what;
    EXPECT_EQ(texts(names), c.names) << c.what;
    data->Release();
  }

  // A text without its terminating zero ends with its block.
  HGLOBAL text = GlobalAlloc(GPTR, 6);
  std::memcpy(GlobalLock(text), u"abc", 6);
  IDataObject* data = ObjectOf(CF_UNICODETEXT, text);
  EXPECT_EQ(DataObjectWin::ToDragData(data)->GetFragmentText().ToString(), "abc");
  data->Release();
}

// Records what the drop target hands on.
class Receiver : public client::OsrDragEvents {
 public:
  // Records what each call received and answers with the preset operation.
  CefDragOperationsMask OnOsrDragEnter(CefRefPtr<CefDragData> data, const CefMouseEvent& ev,
                                       CefDragOperationsMask allowed) override {
    seen.push_back("enter " + std::to_string(ev.x) + "," + std::to_string(ev.y) + " " +
                   std::to_string(allowed) + " " + data->GetFragmentText().ToString());
    return answer;
  }
  CefDragOperationsMask OnOsrDragOver(const CefMouseEvent& ev, CefDragOperationsMask) override {
    seen.push_back("over " + std::to_string(ev.x) + "," + std::to_string(ev.y));
    return answer;
  }
  void OnOsrDragLeave() override { seen.push_back("leave"); }
  CefDragOperationsMask OnOsrDrop(const CefMouseEvent& ev, CefDragOperationsMask) override {
    seen.push_back("drop " + std::to_string(ev.x) + "," + std::to_string(ev.y));
    return answer;
  }
  CefDragOperationsMask answer = DRAG_OPERATION_COPY;
  std::vector<std::string> seen;
};

class DragLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VESK_MONITORS", "800x600+0+0", 1);
    winsys::Startup(&m_ui.loop(), winsys::PresenterKind::kHeadless);
    // The window lies at (100,50), so screen points are shifted by that for the page.
    m_hwnd = winsys::CreateWindowEx(0, u"DragTest", u"", WS_POPUP | WS_VISIBLE, 100, 50, 400, 300,
                                    nullptr, winsys::DefWindowProc);
  }
  void TearDown() override {
    // The target is released while the window system it belongs to is still running.
    m_target.reset();
    winsys::Shutdown();
    unsetenv("VESK_MONITORS");
  }
  // Input that arrives while the drag loop runs.
  void Later(std::function<void()> input) { m_ui.loop().PostTask(std::move(input)); }

  vesk_test::UiThreadFixture m_ui;
  HWND m_hwnd = nullptr;
  std::shared_ptr<client::DropTargetWin> m_target;
};

TEST_F(DragLoopTest, ADragFromOutsideIsRefused) {
  m_target = qd_comp::CefManager::GetInstance()->GetDropTarget(m_hwnd);
  ASSERT_TRUE(m_target);
  // The manager keeps one target per window and returns it again.
  EXPECT_EQ(qd_comp::CefManager::GetInstance()->GetDropTarget(m_hwnd), m_target) << "one per window";
  IDataObject* foreign = ObjectOf(CF_TEXT, GlobalAlloc(GPTR, 4));
  DWORD effect = DROPEFFECT_COPY;
  // A drag the target did not start itself is refused at every step with E_UNEXPECTED.
  EXPECT_EQ(m_target->DragEnter(foreign, MK_LBUTTON, POINT{150, 80}, &effect), E_UNEXPECTED);
  EXPECT_EQ(m_target->DragOver(MK_LBUTTON, POINT{150, 80}, &effect), E_UNEXPECTED);
  EXPECT_EQ(m_target->DragLeave(), E_UNEXPECTED);
  EXPECT_EQ(m_target->Drop(foreign, 0, POINT{150, 80}, &effect), E_UNEXPECTED);
  EXPECT_EQ(effect, DROPEFFECT_COPY) << "the effect stays unchanged";

  // The same through the drag loop: the registered target refuses, nothing drops.
  class Source : public IDropSource {
   public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT QueryContinueDrag(BOOL, DWORD keys) override {
      // Keeps dragging while the left button is held, and drops once it is released.
      return keys & MK_LBUTTON ? S_OK : DRAGDROP_S_DROP;
    }
    HRESULT GiveFeedback(DWORD) override { return S_OK; }
  } source;
  winsys::InjectMouse(WM_LBUTTONDOWN, POINT{150, 80}, MK_LBUTTON);
  Later([] { winsys::InjectMouse(WM_MOUSEMOVE, POINT{160, 90}, MK_LBUTTON); });
  Later([] { winsys::InjectMouse(WM_LBUTTONUP, POINT{160, 90}); });
  effect = DROPEFFECT_NONE;
  // The registered target refuses the foreign drag, so the loop ends in a cancel and no effect is
  // reported.
  EXPECT_EQ(DoDragDrop(foreign, &source, DROPEFFECT_COPY, &effect), DRAGDROP_S_CANCEL);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  foreign->Release();
}

TEST_F(DragLoopTest, APageDragRunsOverItsWindowUntilTheButtonIsReleased) {
  m_target = qd_comp::CefManager::GetInstance()->GetDropTarget(m_hwnd);
  CefRefPtr<CefDragData> drag = CefDragData::Create();
  drag->SetFragmentText(CefString("moved"));
  Receiver receiver;
  winsys::InjectMouse(WM_LBUTTONDOWN, POINT{150, 80}, MK_LBUTTON);
  Later([] { winsys::InjectMouse(WM_MOUSEMOVE, POINT{160, 90}, MK_LBUTTON); });
  Later([] { winsys::InjectMouse(WM_MOUSEMOVE, POINT{700, 590}, MK_LBUTTON); });  // outside
  Later([] { winsys::InjectMouse(WM_MOUSEMOVE, POINT{200, 100}, MK_LBUTTON); });
  Later([] { winsys::InjectMouse(WM_LBUTTONUP, POINT{200, 100}); });
  // Copy and move are both allowed, the receiver answers copy, and the drag returns that.
  const CefDragOperationsMask done = m_target->StartDragging(
      &receiver, drag, DRAG_OPERATION_COPY | DRAG_OPERATION_MOVE, 0, 0);
  EXPECT_EQ(done, DRAG_OPERATION_COPY);
  // (150,80) becomes (50,30) relative to the window at (100,50). The point (700,590) lies outside
  // it and causes a leave. Coming back enters again, then moves and drops at (100,50). 17 is the
  // copy and move mask passed in.
  EXPECT_EQ(receiver.seen, (std::vector<std::string>{"enter 50,30 17 moved", "over 60,40", "leave",
                                                     "enter 100,50 17 moved", "over 100,50",
                                                     "drop 100,50"}));
  // Idle again: the target refuses once more.
  DWORD effect = DROPEFFECT_COPY;
  // Once the drag ends, the target refuses outside drags again.
  EXPECT_EQ(m_target->DragOver(0, POINT{150, 80}, &effect), E_UNEXPECTED);

  // Escape cancels: nothing is performed.
  receiver.seen.clear();
  winsys::InjectMouse(WM_LBUTTONDOWN, POINT{150, 80}, MK_LBUTTON);
  Later([] { winsys::InjectKey(WM_KEYDOWN, VK_ESCAPE); });
  EXPECT_EQ(m_target->StartDragging(&receiver, drag, DRAG_OPERATION_COPY, 0, 0),
            DRAG_OPERATION_NONE);
  // Escape ends the drag with a leave, and nothing is dropped.
  EXPECT_EQ(receiver.seen.back(), "leave");
  // Key and button state are global to the window system, so both are released before the fixture
  // shuts down.
  winsys::InjectKey(WM_KEYUP, VK_ESCAPE);
  winsys::InjectMouse(WM_LBUTTONUP, POINT{150, 80});
}

}  // namespace
