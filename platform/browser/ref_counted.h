/*
 * Shared ownership by intrusive counting: each object carries its own atomic count, and the
 * Release that takes it from 1 to 0 deletes the object. IMPLEMENT_REFCOUNTING puts the count and
 * the four overrides into a class. CefRefPtr adds a reference whenever it takes a non-null pointer
 * and releases it when destroyed or reassigned. A newly created object's count starts at 0, so it
 * is owned only once the first CefRefPtr wraps it.
 */
#pragma once
// Counted references: every object the browser library and its clients hand
// each other is counted, and the release that brings the count to 0 deletes
// it. CefRefPtr holds one reference.

#include <atomic>
#include <cstddef>
#include <utility>

class CefBaseRefCounted {
 public:
  virtual void AddRef() const = 0;
  // True when this release deleted the object.
  virtual bool Release() const = 0;
  virtual bool HasOneRef() const = 0;
  virtual bool HasAtLeastOneRef() const = 0;

 protected:
  // Protected, so holders cannot delete the object directly and must go through Release; virtual,
  // so delete this in a derived Release destroys the whole object.
  virtual ~CefBaseRefCounted() = default;
};

// The count behind IMPLEMENT_REFCOUNTING; 0 after construction.
class CefRefCount {
 public:
  // A relaxed increment is enough because only the decrement decides deletion; Release uses
  // acquire-release so that writes made through every other reference are visible before the
  // deleting thread runs the destructor.
  void AddRef() const { m_count.fetch_add(1, std::memory_order_relaxed); }
  // True when the count reached 0.
  bool Release() const { return m_count.fetch_sub(1, std::memory_order_acq_rel) == 1; }
  bool HasOneRef() const { return m_count.load(std::memory_order_acquire) == 1; }
  bool HasAtLeastOneRef() const { return m_count.load(std::memory_order_acquire) >= 1; }

 private:
  // Starts at 0, so wrapping the result of new in a CefRefPtr raises it to 1.
  mutable std::atomic<int> m_count{0};
};

// Expands inside a class body and ends in a private section, so members declared after it are
// private; the use site supplies the final semicolon.
#define IMPLEMENT_REFCOUNTING(ClassName)                                      \
 public:                                                                      \
  void AddRef() const override { m_refCount.AddRef(); }                       \
  bool Release() const override {                                             \
    if (m_refCount.Release()) {                                               \
      delete this;                                                            \
      return true;                                                            \
    }                                                                         \
    return false;                                                             \
  }                                                                           \
  bool HasOneRef() const override { return m_refCount.HasOneRef(); }          \
  bool HasAtLeastOneRef() const override { return m_refCount.HasAtLeastOneRef(); } \
                                                                              \
 private:                                                                     \
  CefRefCount m_refCount

template <typename T>
class CefRefPtr {
 public:
  CefRefPtr() = default;
  CefRefPtr(std::nullptr_t) {}
  // Example: CefRefPtr<CefListValue> p = new CefListValue takes the count from 0 to 1; when p goes
  // out of scope, Release takes it back to 0 and deletes the list.
  CefRefPtr(T* p) : m_ptr(p) {
    if (m_ptr) m_ptr->AddRef();
  }
  CefRefPtr(const CefRefPtr& o) : CefRefPtr(o.m_ptr) {}
  // Converting copy for a U* that converts to T*; it goes through the raw-pointer constructor, so
  // it adds a reference.
  template <typename U>
  CefRefPtr(const CefRefPtr<U>& o) : CefRefPtr(o.get()) {}
  // Takes the pointer and nulls the source, so the count is unchanged and the source's destructor
  // releases nothing.
  CefRefPtr(CefRefPtr&& o) noexcept : m_ptr(std::exchange(o.m_ptr, nullptr)) {}
  ~CefRefPtr() {
    if (m_ptr) m_ptr->Release();
  }
  // The argument is copied or moved at the call; the swap hands the old pointer to o, whose
  // destructor releases it. Self-assignment works because the copy adds its reference before the
  // old one is dropped.
  CefRefPtr& operator=(CefRefPtr o) noexcept {
    std::swap(m_ptr, o.m_ptr);
    return *this;
  }

  // Adds no reference; the pointer is valid only while some reference is held.
  T* get() const { return m_ptr; }
  T* operator->() const { return m_ptr; }
  T& operator*() const { return *m_ptr; }
  explicit operator bool() const { return m_ptr != nullptr; }
  // Swaps with an empty temporary, whose destructor releases the old pointer.
  void reset() { CefRefPtr().swap(*this); }
  void swap(CefRefPtr& o) noexcept { std::swap(m_ptr, o.m_ptr); }

  template <typename U>
  bool operator==(const CefRefPtr<U>& o) const { return m_ptr == o.get(); }
  bool operator==(std::nullptr_t) const { return m_ptr == nullptr; }

 private:
  T* m_ptr = nullptr;
};
