/*
 * Builds the crash record text and the clock and digit helpers it uses. The constructor renders
 * the record once through the styled JSON writer, with empty "ntime" and "time" values, and splits
 * that text at those two values into three fixed pieces. write then puts the epoch milliseconds
 * and a fourteen-digit local time between the pieces, using appendText and appendDecimal, which
 * write only into the caller's buffer. text wraps write in an allocated string.
 */
#include "VeskScreenSaver/CrashRecord.h"

#include <json/json.h>
#include <time.h>

#include "VeskScreenSaver/JsonText.h"
#include "VeskScreenSaver/Utils.h"

int64_t nowMilliseconds() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Whole seconds are scaled and the sub-second part is truncated: 12 s and 345678900 ns give
  // 12000 + 345 = 12345.
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

long utcOffsetNow() {
  const time_t now = time(nullptr);
  struct tm local = {};
  // When the conversion fails, no offset is reported, so times are then written as UTC.
  if (!localtime_r(&now, &local)) return 0;
  return local.tm_gmtoff;
}

CivilTime civilTimeAt(int64_t epochSeconds, long utcOffset) {
  const int64_t t = epochSeconds + utcOffset;
  int64_t days = t / 86400;
  int64_t rest = t % 86400;
  // C++ division truncates toward zero, so a negative t needs its remainder moved up a day: t = -1
  // gives days 0 and rest -1, which becomes day -1 at 86399 s (1969-12-31 23:59:59).
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Days to a proleptic Gregorian date, counted in 400-year eras from
  // 0000-03-01.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Months are counted from March, so monthIndex runs from 0 for March to 11 for February, and
  // January and February belong to the next year. Trace for t = 0: days 719468, era 4, dayOfEra
  // 135080, yearOfEra 369, dayOfYear 306, monthIndex 10, so day 1, month 1 and year 369 + 1600 + 1
  // = 1970.
  const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  CivilTime c;
  c.day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  c.month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  c.year = static_cast<int>(yearOfEra + era * 400 + (c.month <= 2 ? 1 : 0));
  c.hour = static_cast<int>(rest / 3600);
  c.minute = static_cast<int>(rest / 60 % 60);
  c.second = static_cast<int>(rest % 60);
  return c;
}

char* appendDecimal(char* p, char* end, int64_t value, int minDigits) {
  char digits[24];
  int n = 0;
  const bool negative = value < 0;
  // Negating value + 1 first keeps the most negative int64 from overflowing. For -5 this gives 4 +
  // 1 = 5, and with minDigits 2 the output is "-05".
  uint64_t v = negative ? static_cast<uint64_t>(-(value + 1)) + 1 : static_cast<uint64_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && n < 20);
  while (n < minDigits && n < 20) digits[n++] = '0';
  if (negative && p < end) *p++ = '-';
  while (n > 0 && p < end) *p++ = digits[--n];
  return p;
}

char* appendText(char* p, char* end, const char* text) {
  while (*text && p < end) *p++ = *text++;
  return p;
}

namespace {

// Where a member's string value starts in the styled text: a raw line
// break cannot occur inside a value (the writer escapes it), so the member
// is found by its line.
size_t valueStart(const std::string& text, const char* key) {
  // The quote before the key keeps the search for "time" from matching the "ntime" line.
  const std::string line = std::string("\n   \"") + key + "\" : \"";
  const size_t at = text.find(line);
  return at == std::string::npos ? at : at + line.size();
}

// ntime receives the raw milliseconds, and time receives the local time as digits with no
// separators: 1970-01-01 00:00:00 becomes 19700101000000.
char* appendTimes(char* p, char* end, const std::string& head, const std::string& middle,
                  const std::string& tail, int64_t milliseconds, const CivilTime& t) {
  p = appendText(p, end, head.c_str());
  p = appendDecimal(p, end, milliseconds);
  p = appendText(p, end, middle.c_str());
  p = appendDecimal(p, end, t.year);
  p = appendDecimal(p, end, t.month, 2);
  p = appendDecimal(p, end, t.day, 2);
  p = appendDecimal(p, end, t.hour, 2);
  p = appendDecimal(p, end, t.minute, 2);
  p = appendDecimal(p, end, t.second, 2);
  return appendText(p, end, tail.c_str());
}

}  // namespace

CrashRecord::CrashRecord(const std::string& channel, const std::string& did,
                         const std::string& guid, const std::string& version) {
  Json::Value root(Json::objectValue);
  root["act"] = "crash";
  root["bid"] = "4";
  root["dch"] = channel;
  root["did"] = did;
  root["guid"] = guid;
  root["ntime"] = "";
  root["reason"] = "sentry";
  root["time"] = "";
  root["ver"] = version;
  const std::string styled = writeStyledJson(root);
  // Both values are empty, so each position falls between a pair of quotes. m_head ends with the
  // opening quote of "ntime", m_middle runs from its closing quote to the opening quote of "time",
  // and m_tail starts at the closing quote of "time".
  const size_t ntime = valueStart(styled, "ntime");
  const size_t time = valueStart(styled, "time");
  m_head = styled.substr(0, ntime);
  m_middle = styled.substr(ntime, time - ntime);
  m_tail = styled.substr(time);
}

std::string CrashRecord::text(int64_t milliseconds, const CivilTime& local) const {
  std::string out(maxSize(), '\0');
  out.resize(write(out.data(), out.size(), milliseconds, local));
  return out;
}

size_t CrashRecord::write(char* out, size_t size, int64_t milliseconds,
                          const CivilTime& local) const {
  // A buffer that is too small gets an empty string rather than a cut record. end stops one byte
  // short of the buffer so the NUL always has room.
  if (size < maxSize()) {
    if (size > 0) out[0] = '\0';
    return 0;
  }
  char* p = appendTimes(out, out + size - 1, m_head, m_middle, m_tail, milliseconds, local);
  *p = '\0';
  return static_cast<size_t>(p - out);
}

CrashRecord currentCrashRecord() {
  Utils* utils = Utils::GetInstance();
  return CrashRecord(utils->getChannel(), utils->getDid(), utils->getUuid(),
                     utils->getVersion() + "_" + utils->getResVersion());
}
