#pragma once
// Weak flags and weak callbacks: a closure bound to an owner's flag does
// nothing once the owner is gone or has reset the flag.

#include <memory>
#include <type_traits>
#include <utility>

namespace nbase {

// Only its lifetime matters.
class WeakFlag {};

template <typename T>
class WeakCallback {
 public:
  WeakCallback(std::weak_ptr<WeakFlag> flag, T callback)
      : m_flag(std::move(flag)), m_callback(std::move(callback)) {}

  template <typename... Args>
  auto operator()(Args&&... args) const
      -> decltype(std::declval<const T&>()(std::forward<Args>(args)...)) {
    using R = decltype(std::declval<const T&>()(std::forward<Args>(args)...));
    if (m_flag.expired()) {
      if constexpr (std::is_void_v<R>) {
        return;
      } else {
        return R();
      }
    }
    return m_callback(std::forward<Args>(args)...);
  }

  bool Expired() const { return m_flag.expired(); }

 private:
  std::weak_ptr<WeakFlag> m_flag;
  T m_callback;
};

// Base of every object that hands out callbacks bound to its lifetime.
class SupportWeakCallback {
 public:
  SupportWeakCallback() : m_weakFlag(std::make_shared<WeakFlag>()) {}
  // A copy is a new owner with a flag of its own.
  SupportWeakCallback(const SupportWeakCallback&) : SupportWeakCallback() {}
  SupportWeakCallback& operator=(const SupportWeakCallback&) { return *this; }
  virtual ~SupportWeakCallback() = default;

  std::weak_ptr<WeakFlag> GetWeakFlag() const { return m_weakFlag; }

  template <typename T>
  WeakCallback<std::decay_t<T>> ToWeakCallback(T&& callback) const {
    return WeakCallback<std::decay_t<T>>(GetWeakFlag(), std::forward<T>(callback));
  }

 protected:
  // Drops every callback handed out so far; later ones get a fresh flag.
  void ResetWeakFlag() { m_weakFlag = std::make_shared<WeakFlag>(); }

 private:
  std::shared_ptr<WeakFlag> m_weakFlag;
};

// A flag of its own, for one timer or one family of callbacks: Cancel() drops
// every callback (and so every timer) bound to it so far.
class WeakCallbackFlag : public SupportWeakCallback {
 public:
  void Cancel() { ResetWeakFlag(); }
};

template <typename T>
WeakCallback<std::decay_t<T>> Bind(std::weak_ptr<WeakFlag> flag, T&& callback) {
  return WeakCallback<std::decay_t<T>>(std::move(flag), std::forward<T>(callback));
}

}  // namespace nbase
