#include "VeskScreenSaver/JsonText.h"

#include <json/json.h>

#include <exception>
#include <memory>

std::string writeStyledJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "   ";
  // Without this the writer would turn bytes that are not UTF-8 into
  // replacement characters, and a re-sent query would differ from the first.
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value) + "\n";
}

bool parseJson(const std::string& text, Json::Value* value) {
  *value = Json::Value();
  try {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    if (reader->parse(text.data(), text.data() + text.size(), value, &errors)) return true;
  } catch (const std::exception&) {
    // Nested too deeply for the reader.
  }
  *value = Json::Value();
  return false;
}
