#pragma once
// JSON text as the program writes it for the service, the sibling processes
// and its own files, and as it reads it.

#include <string>

namespace Json {
class Value;
}

// The styled form: members in key order, one a line, indented by three
// blanks, with a final line break. Bytes are kept as they are (texts may be
// in the ANSI code page, not UTF-8).
std::string writeStyledJson(const Json::Value& value);

// Parses JSON text; false (and a null *value) when it is not valid JSON.
bool parseJson(const std::string& text, Json::Value* value);
