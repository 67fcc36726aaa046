#pragma once
// One queued statistics request, and the JSON form it has in the queue file
// and in the text handed to the re-send pass.

#include <string>

#include "VeskScreenSaver/JsonText.h"

namespace Json {
class Value;
}

struct ReportItem {
  bool isPost = false;  // always false for what this process makes; true is never re-sent
  std::string url;      // the endpoint, without query
  std::string data;     // the whole query, without the leading '?'
};

// Reads one array element of the queue's JSON. "data" and "url" are taken
// from strings or integers (as decimal text), "isPost" from an integer
// (non-zero is true) or a boolean; any other type leaves the field empty or
// false. False when the element is not an object.
bool readReportItem(const Json::Value& element, ReportItem* item);
