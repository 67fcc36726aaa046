// The statistics sender's side of the report queue: sending with a fall-back
// to the queue, and the re-send pass at start.
#include <json/json.h>

#include "VeskScreenSaver/LogManager.h"
#include "VeskScreenSaver/Utils.h"
#include "VeskScreenSaver/report/ReportItem.h"
#include "VeskScreenSaver/report/VeskReportBusinessData.h"
#include "VeskScreenSaver/report/VeskReportStorage.h"
#include "report_module/ReportSettings.h"
#include "report_module/VeskReportModule.h"

bool VeskReportModule::sendReport(const std::string& url, const std::string& data,
                                  const std::string& commonQuery) {
  const std::string query = commonQuery + data;
  if (!report(url, query, ReportSettings::retryCount)) {
    VeskReportStorage::GetInstance()->addItem(ReportItem{false, url, query});
  }
  return true;
}

bool VeskReportModule::resendReports(const std::string& jsonText) {
  Json::Value array;
  if (!parseJson(jsonText, &array) || !array.isArray()) return true;
  // Only the statistics endpoint gets what the file says: the file is not
  // trusted to name where the device's data goes.
  const std::string endpoint = VeskReportBusinessData::endpoint();
  VeskReportStorage* storage = VeskReportStorage::GetInstance();
  VeskReportStorage::Pass pass(storage);
  for (const Json::Value& element : array) {
    if (Utils::m_bExiting) return false;
    ReportItem item;
    if (!readReportItem(element, &item) || item.isPost) continue;
    if (item.url != endpoint) {
      LOG_WARN("queued report to %s dropped: not the statistics endpoint", item.url.c_str());
      storage->removeItem(item);
      continue;
    }
    if (report(item.url, item.data, ReportSettings::retryCount)) storage->removeItem(item);
  }
  return true;
}
