// The library's own drag data and its stream writer over a client's handler.

#include <string>
#include <utility>
#include <vector>

#include "platform/browser/browser.h"

namespace {

// Writable drag data reachable only through CefDragData::Create or Clone. Its kind is derived from
// which fields are set, not stored. Each file entry keeps path and display name as one pair, so
// GetFilePaths and GetFileNames list them in the same order.
class DragData : public CefDragData {
 public:
  bool IsLink() override { return !m_linkUrl.empty(); }
  // A link takes precedence: data holding both a link URL and text reports only IsLink.
  bool IsFragment() override { return !IsLink() && (!m_text.empty() || !m_html.empty()); }
  bool IsFile() override { return !m_fileName.empty(); }
  CefString GetLinkURL() override { return m_linkUrl; }
  CefString GetFragmentText() override { return m_text; }
  // The copy holds its own strings and vectors, so editing the clone leaves the original
  // unchanged.
  CefRefPtr<CefDragData> Clone() override {
    CefRefPtr<DragData> copy = new DragData(*this);
    return copy.get();
  }
  bool IsReadOnly() override { return false; }
  CefString GetLinkTitle() override { return m_linkTitle; }
  CefString GetFragmentHtml() override { return m_html; }
  CefString GetFragmentBaseURL() override { return m_baseUrl; }
  CefString GetFileName() override { return m_fileName; }
  // Writes all bytes in one call as n items of size 1. It returns the stored size whether or not a
  // writer was given or the write took. With no contents, nothing is written and 0 is returned.
  size_t GetFileContents(CefRefPtr<CefStreamWriter> writer) override {
    if (writer && !m_contents.empty()) writer->Write(m_contents.data(), 1, m_contents.size());
    return m_contents.size();
  }
  // Appends to names without clearing it first. Returns false and adds nothing when no file was
  // added.
  bool GetFileNames(std::vector<CefString>& names) override {
    for (const auto& f : m_files) names.push_back(f.second);
    return !m_files.empty();
  }
  bool GetFilePaths(std::vector<CefString>& paths) override {
    for (const auto& f : m_files) paths.push_back(f.first);
    return !m_files.empty();
  }
  void SetLinkURL(const CefString& url) override { m_linkUrl = url; }
  void SetLinkTitle(const CefString& title) override { m_linkTitle = title; }
  void SetFragmentText(const CefString& text) override { m_text = text; }
  void SetFragmentHtml(const CefString& html) override { m_html = html; }
  void SetFragmentBaseURL(const CefString& url) override { m_baseUrl = url; }
  void ResetFileContents() override { m_contents.clear(); }
  void AddFile(const CefString& path, const CefString& displayName) override {
    m_files.emplace_back(path, displayName);
  }

 private:
  DragData() = default;
  // Copies only the listed data members; the bases are default-constructed rather than copied.
  DragData(const DragData& o)
      : CefBaseRefCounted(), CefDragData(), m_linkUrl(o.m_linkUrl), m_linkTitle(o.m_linkTitle),
        m_text(o.m_text), m_html(o.m_html), m_baseUrl(o.m_baseUrl), m_fileName(o.m_fileName),
        m_contents(o.m_contents), m_files(o.m_files) {}
  // The constructors are private, so Create is the only outside way to make one, and Clone copies
  // from inside the class.
  friend CefRefPtr<CefDragData> CefDragData::Create();

  CefString m_linkUrl, m_linkTitle, m_text, m_html, m_baseUrl, m_fileName;
  std::string m_contents;
  std::vector<std::pair<CefString, CefString>> m_files;
  IMPLEMENT_REFCOUNTING(DragData);
};

// Forwards each stream call unchanged to the client's handler. CreateForHandler refuses a null
// handler, so m_handler is set for every writer it makes.
class HandlerWriter : public CefStreamWriter {
 public:
  explicit HandlerWriter(CefRefPtr<CefWriteHandler> handler) : m_handler(std::move(handler)) {}
  size_t Write(const void* ptr, size_t size, size_t n) override {
    return m_handler->Write(ptr, size, n);
  }
  int Seek(int64_t offset, int whence) override { return m_handler->Seek(offset, whence); }
  int64_t Tell() override { return m_handler->Tell(); }
  int Flush() override { return m_handler->Flush(); }
  bool MayBlock() override { return m_handler->MayBlock(); }

 private:
  CefRefPtr<CefWriteHandler> m_handler;
  IMPLEMENT_REFCOUNTING(HandlerWriter);
};

}  // namespace

// The local pointer holds a reference until the returned interface pointer takes its own, so the
// count never falls to zero in between.
CefRefPtr<CefDragData> CefDragData::Create() {
  CefRefPtr<DragData> data = new DragData;
  return data.get();
}

// A null handler yields a null writer rather than one that forwards to nothing.
CefRefPtr<CefStreamWriter> CefStreamWriter::CreateForHandler(CefRefPtr<CefWriteHandler> handler) {
  if (!handler) return nullptr;
  CefRefPtr<HandlerWriter> writer = new HandlerWriter(std::move(handler));
  return writer.get();
}
