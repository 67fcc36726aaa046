/*
 * Handles the program's XML store files: making an empty private file, reading one with a size
 * limit, setting a damaged one aside as "<path>.bak", parsing it into a TinyXML document, and
 * finding or setting an attribute among the root's children. A caller reads with readStoreFile and
 * parses with parseStoreDocument. On failure it keeps the content with keepDamagedStoreFile, or
 * moves an oversized file with moveDamagedStoreFile, before writing a replacement. Each failure is
 * logged with its path.
 */
#include "VeskScreenSaver/StoreFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <tinyxml.h>

#include "VeskScreenSaver/LogManager.h"
#include "platform/fs/fs.h"
#include "platform/xmldoc/xmldoc.h"

void createEmptyStoreFile(const std::string& path) {
  // Anything already at the path, file or folder, is left as it is.
  if (fsys::Exists(path)) return;
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos) fsys::MakeDirectories(path.substr(0, slash), 0700);
  // Made only when nothing is there: another process may be making it too.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // EEXIST means another process made the file between the check and the open, so it is not an
  // error.
  if (fd >= 0) {
    close(fd);
  } else if (errno != EEXIST) {
    LOG_ERROR("cannot create %s: %s", path.c_str(), std::strerror(errno));
  }
}

StoreRead readStoreFile(const std::string& path, std::string* content, size_t maxBytes) {
  int error = 0;
  if (fsys::ReadFile(path, content, &error, maxBytes)) return StoreRead::kRead;
  switch (error) {
    case ENOENT:
      LOG_WARN("%s is missing", path.c_str());
      return StoreRead::kMissing;
    case EFBIG:
      LOG_ERROR("%s is larger than %zu bytes: damaged", path.c_str(), maxBytes);
      return StoreRead::kTooLarge;
    default:
      LOG_ERROR("cannot read %s: %s", path.c_str(), fsys::ErrorText(error).c_str());
      return StoreRead::kUnreadable;
  }
}

bool keepDamagedStoreFile(const std::string& path, const std::string& content) {
  // An empty damaged file holds nothing worth keeping, so the caller may replace it at once.
  if (content.empty()) return true;
  LOG_ERROR("%s is damaged, keeping it as %s.bak", path.c_str(), path.c_str());
  if (fsys::WriteFileAtomic(path + ".bak", content)) return true;
  LOG_ERROR("cannot keep a copy of %s, leaving it unchanged", path.c_str());
  return false;
}

bool moveDamagedStoreFile(const std::string& path) {
  LOG_ERROR("%s is damaged, keeping it as %s.bak", path.c_str(), path.c_str());
  // A folder already named "<path>.bak" would block the rename, so it counts as a failure and the
  // file stays where it is.
  if (!fsys::IsDirectory(path + ".bak") && fsys::Rename(path, path + ".bak")) return true;
  LOG_ERROR("cannot keep a copy of %s, leaving it unchanged", path.c_str());
  return false;
}

bool parseStoreDocument(const std::string& path, const std::string& content,
                        TiXmlDocument* document, TiXmlEncoding encoding) {
  *document = TiXmlDocument();
  if (content.empty()) return false;
  std::string error;
  if (!xmldoc::Parse(content, encoding, kMaxStoreNesting, document, &error)) {
    LOG_ERROR("cannot parse %s: %s", path.c_str(), error.c_str());
    return false;
  }
  if (!document->RootElement()) {
    LOG_ERROR("cannot parse %s: no element", path.c_str());
    *document = TiXmlDocument();
    return false;
  }
  return true;
}

// Looks only one level down, child by child in document order, and checks every attribute of each;
// the root's own attributes are never examined.
TiXmlAttribute* findStoreAttribute(TiXmlElement* root, const std::string& key) {
  for (TiXmlElement* child = root->FirstChildElement(); child;
       child = child->NextSiblingElement()) {
    for (TiXmlAttribute* a = child->FirstAttribute(); a; a = a->Next()) {
      if (key == a->Name()) return a;
    }
  }
  return nullptr;
}

void setStoreAttribute(TiXmlElement* root, const char* elementName, const std::string& key,
                       const std::string& value) {
  if (TiXmlAttribute* attribute = findStoreAttribute(root, key)) {
    attribute->SetValue(value);
    return;
  }
  // LinkEndChild gives root ownership of the new element, so it is freed with the document.
  auto* element = new TiXmlElement(elementName);
  element->SetAttribute(key, value);
  root->LinkEndChild(element);
}
