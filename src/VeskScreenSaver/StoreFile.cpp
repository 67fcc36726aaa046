#include "VeskScreenSaver/StoreFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <tinyxml.h>

#include "VeskScreenSaver/LogManager.h"
#include "platform/fs/fs.h"

void createEmptyStoreFile(const std::string& path) {
  if (fsys::Exists(path)) return;
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos) fsys::MakeDirectories(path.substr(0, slash));
  // Made only when nothing is there: another process may be making it too.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) {
    close(fd);
  } else if (errno != EEXIST) {
    LOG_ERROR("cannot create %s: %s", path.c_str(), std::strerror(errno));
  }
}

bool readStoreFile(const std::string& path, std::string* content) {
  int error = 0;
  if (fsys::ReadFile(path, content, &error)) return true;
  if (error == ENOENT) {
    LOG_WARN("%s is missing", path.c_str());
  } else {
    LOG_ERROR("cannot read %s: %s", path.c_str(), std::strerror(error));
  }
  return false;
}

bool keepDamagedStoreFile(const std::string& path, const std::string& content) {
  if (content.empty()) return true;
  LOG_ERROR("%s is damaged, keeping it as %s.bak", path.c_str(), path.c_str());
  if (fsys::WriteFileAtomic(path + ".bak", content)) return true;
  LOG_ERROR("cannot keep a copy of %s, leaving it unchanged", path.c_str());
  return false;
}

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
  auto* element = new TiXmlElement(elementName);
  element->SetAttribute(key, value);
  root->LinkEndChild(element);
}
