#pragma once
// Argument lists and the process messages that carry them between the page
// and the client. Typed getters give the type's default (false, 0, an empty
// text) for an index that is missing or holds another type.

#include <variant>
#include <vector>

#include "platform/browser/cef_string.h"
#include "platform/browser/ref_counted.h"

enum cef_value_type_t { VTYPE_INVALID = 0, VTYPE_NULL, VTYPE_BOOL, VTYPE_INT, VTYPE_DOUBLE, VTYPE_STRING };

class CefListValue : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefListValue> Create();

  size_t GetSize() const;
  // Grows with null values or cuts the list.
  bool SetSize(size_t size);
  cef_value_type_t GetType(size_t index) const;
  bool GetBool(size_t index) const;
  int GetInt(size_t index) const;
  double GetDouble(size_t index) const;
  CefString GetString(size_t index) const;
  // Setting past the end grows the list.
  bool SetNull(size_t index);
  bool SetBool(size_t index, bool value);
  bool SetInt(size_t index, int value);
  bool SetDouble(size_t index, double value);
  bool SetString(size_t index, const CefString& value);

 private:
  using Value = std::variant<std::monostate, bool, int, double, CefString>;
  template <typename T>
  bool Set(size_t index, T value);

  std::vector<Value> m_values;
  IMPLEMENT_REFCOUNTING(CefListValue);
};

// Extra information handed along with a new browser; the client reads none.
class CefDictionaryValue : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefDictionaryValue> Create();

 private:
  IMPLEMENT_REFCOUNTING(CefDictionaryValue);
};

class CefProcessMessage : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefProcessMessage> Create(const CefString& name);

  bool IsValid() const { return true; }
  CefString GetName() const { return m_name; }
  CefRefPtr<CefListValue> GetArgumentList() const { return m_args; }

 private:
  explicit CefProcessMessage(CefString name) : m_name(std::move(name)), m_args(CefListValue::Create()) {}

  CefString m_name;
  CefRefPtr<CefListValue> m_args;
  IMPLEMENT_REFCOUNTING(CefProcessMessage);
};
