#pragma once
// Reading the program's own XML store files, and keeping a damaged one
// before it is replaced.

#include <string>

class TiXmlAttribute;
class TiXmlElement;

// Makes the file, empty, with its folders, when nothing is at path.
void createEmptyStoreFile(const std::string& path);

// The whole file. False, with a log line, when it is missing or cannot be
// read; such a file is not to be replaced.
bool readStoreFile(const std::string& path, std::string* content);

// Keeps what a damaged file held as "<path>.bak" before it is replaced
// (nothing to keep when content is empty). False, with a log line, when the
// copy cannot be made: the file must then stay as it is.
bool keepDamagedStoreFile(const std::string& path, const std::string& content);

// The first attribute named key on any child element of root, or null.
TiXmlAttribute* findStoreAttribute(TiXmlElement* root, const std::string& key);

// Sets the first attribute named key among root's children; without one, a
// new child element named elementName carries it.
void setStoreAttribute(TiXmlElement* root, const char* elementName, const std::string& key,
                       const std::string& value);
