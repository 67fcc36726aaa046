/*
 * Implements the list value as a vector of variants, plus the factories for the dictionary and the
 * process message. Each getter checks the index first, then asks the variant for the requested
 * alternative and falls back to the type's default. Each setter goes through Set, which grows the
 * list when needed.
 */
#include "platform/browser/values.h"

CefRefPtr<CefListValue> CefListValue::Create() { return new CefListValue; }

size_t CefListValue::GetSize() const { return m_values.size(); }

bool CefListValue::SetSize(size_t size) {
  m_values.resize(size);
  return true;
}

cef_value_type_t CefListValue::GetType(size_t index) const {
  if (index >= m_values.size()) return VTYPE_INVALID;
  // The table has to follow the alternative order of the variant (monostate, bool, int, double,
  // CefString); for example, a stored int has variant index 2, which gives VTYPE_INT.
  static constexpr cef_value_type_t kTypes[] = {VTYPE_NULL, VTYPE_BOOL, VTYPE_INT, VTYPE_DOUBLE,
                                                VTYPE_STRING};
  return kTypes[m_values[index].index()];
}

bool CefListValue::GetBool(size_t index) const {
  if (index >= m_values.size()) return false;
  const bool* v = std::get_if<bool>(&m_values[index]);
  return v ? *v : false;
}

int CefListValue::GetInt(size_t index) const {
  if (index >= m_values.size()) return 0;
  const int* v = std::get_if<int>(&m_values[index]);
  return v ? *v : 0;
}

double CefListValue::GetDouble(size_t index) const {
  if (index >= m_values.size()) return 0;
  const double* v = std::get_if<double>(&m_values[index]);
  return v ? *v : 0;
}

CefString CefListValue::GetString(size_t index) const {
  if (index >= m_values.size()) return {};
  const CefString* v = std::get_if<CefString>(&m_values[index]);
  return v ? *v : CefString();
}

template <typename T>
bool CefListValue::Set(size_t index, T value) {
  // Writing index 5 into a list of size 2 resizes it to 6; slots 2 to 4 become monostate and read
  // back as VTYPE_NULL, false, 0 or an empty text.
  if (index >= m_values.size()) m_values.resize(index + 1);
  m_values[index] = std::move(value);
  return true;
}

bool CefListValue::SetNull(size_t index) { return Set(index, std::monostate{}); }
bool CefListValue::SetBool(size_t index, bool value) { return Set(index, value); }
bool CefListValue::SetInt(size_t index, int value) { return Set(index, value); }
bool CefListValue::SetDouble(size_t index, double value) { return Set(index, value); }
bool CefListValue::SetString(size_t index, const CefString& value) { return Set(index, value); }

CefRefPtr<CefDictionaryValue> CefDictionaryValue::Create() { return new CefDictionaryValue; }

CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString& name) {
  return new CefProcessMessage(name);
}
