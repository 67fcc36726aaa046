#pragma once
// Reading the program's own XML store files, and keeping a damaged one
// before it is replaced.

#include <cstddef>
#include <string>

#include <tinyxml.h>

// Makes the file, empty and private to the user, with its folders, when
// nothing is at path.
void createEmptyStoreFile(const std::string& path);

enum class StoreRead {
  kRead,        // *content holds the whole file
  kMissing,     // nothing at path
  kTooLarge,    // over maxBytes: damaged, see moveDamagedStoreFile
  kUnreadable,  // not a regular file, or a read error: not to be replaced
};
// The whole file, at most maxBytes of it; every outcome but kRead is logged.
StoreRead readStoreFile(const std::string& path, std::string* content, size_t maxBytes);

// Keeps what a damaged file held as "<path>.bak" before it is replaced
// (nothing to keep when content is empty). False, with a log line, when the
// copy cannot be made: the file must then stay as it is.
bool keepDamagedStoreFile(const std::string& path, const std::string& content);
// The same for a file too large to be read: it is moved to "<path>.bak" whole.
bool moveDamagedStoreFile(const std::string& path);

// Deeper than any store file this program or the product writes: such a
// document is damaged.
constexpr int kMaxStoreNesting = 64;

// Reads a store file's text into *document (platform/xmldoc, in the given
// TinyXML encoding): false, with a log line, when it is not XML, is nested
// too deeply or has no element. An empty text is a fresh file: false without
// a log line.
bool parseStoreDocument(const std::string& path, const std::string& content,
                        TiXmlDocument* document, TiXmlEncoding encoding);

// The first attribute named key on any child element of root, or null.
TiXmlAttribute* findStoreAttribute(TiXmlElement* root, const std::string& key);

// Sets the first attribute named key among root's children; without one, a
// new child element named elementName carries it.
void setStoreAttribute(TiXmlElement* root, const char* elementName, const std::string& key,
                       const std::string& value);
