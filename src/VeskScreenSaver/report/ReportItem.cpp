/*
 * Turns one element of the queue's JSON array into a ReportItem and accepts loose types: textOf
 * gives text for strings and integers, and flagOf gives a truth value for integers and booleans.
 */
#include "VeskScreenSaver/report/ReportItem.h"

#include <json/json.h>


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

// A string such as "1", a double or null gives false. Only non-zero integers and true give true.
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
