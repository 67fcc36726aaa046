#pragma once
// Work that waits for something to exist (a browser), kept in the order it
// was added; each entry can be taken back by the closure that adding it
// returned.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/nbase/weak_callback.h"

namespace qd_comp {

template <typename Callback>
class UnregistedCallbackList : public virtual nbase::SupportWeakCallback {
 public:
  using Entries = std::vector<std::pair<uint64_t, std::shared_ptr<Callback>>>;

  // Stores a copy; the returned closure removes it again (nothing once the
  // list is gone or the entry already went). Keys are never reused, so an
  // old closure cannot take a later entry.
  std::function<void()> AddCallback(const Callback& callback) {
    const uint64_t key = ++m_lastKey;
    m_callbacks.emplace_back(key, std::make_shared<Callback>(callback));
    return ToWeakCallback([this, key] {
      for (auto it = m_callbacks.begin(); it != m_callbacks.end(); ++it) {
        if (it->first == key) {
          m_callbacks.erase(it);
          return;
        }
      }
    });
  }

  // Empties the list and hands its entries over, oldest first; what is added
  // while they run waits for the next time.
  Entries Take() { return std::exchange(m_callbacks, {}); }
  void Clear() { m_callbacks.clear(); }
  size_t Size() const { return m_callbacks.size(); }

 private:
  Entries m_callbacks;
  uint64_t m_lastKey = 0;
};

}  // namespace qd_comp
