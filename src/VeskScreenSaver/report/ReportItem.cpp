#include "VeskScreenSaver/report/ReportItem.h"

#include <json/json.h>

#include <exception>
#include <memory>

namespace {

// Text of a string or integer member; anything else gives "".
std::string textOf(const Json::Value& value) {
  switch (value.type()) {
    case Json::stringValue: return value.asString();
    case Json::intValue: return std::to_string(value.asLargestInt());
    case Json::uintValue: return std::to_string(value.asLargestUInt());
    default: return {};
  }
}

bool flagOf(const Json::Value& value) {
  switch (value.type()) {
    case Json::intValue: return value.asLargestInt() != 0;
    case Json::uintValue: return value.asLargestUInt() != 0;
    case Json::booleanValue: return value.asBool();
    default: return false;
  }
}

}  // namespace

bool readReportItem(const Json::Value& element, ReportItem* item) {
  if (!element.isObject()) return false;
  item->data = textOf(element["data"]);
  item->url = textOf(element["url"]);
  item->isPost = flagOf(element["isPost"]);
  return true;
}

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
