// The values: reference-counted nodes, freed when the last reference goes.

#include <atomic>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/sentry/sentry.h"

// A node holds either an object, whose members keep insertion order and each own one reference, or
// a string in text; a null value has no node at all.
struct sentry_node_s {
  // A new node starts with one reference, the creator's.
  std::atomic<int> refs{1};
  bool isObject = false;
  std::string text;
  std::vector<std::pair<std::string, sentry_value_t>> members;
};

sentry_value_t sentry_value_new_null(void) { return sentry_value_t{nullptr}; }

sentry_value_t sentry_value_new_object(void) {
  auto* node = new sentry_node_s;
  node->isObject = true;
  return sentry_value_t{node};
}

sentry_value_t sentry_value_new_string(const char* text) {
  auto* node = new sentry_node_s;
  node->text = text ? text : "";
  return sentry_value_t{node};
}

// Takes the caller's reference to value in every case: when object or key is unusable, that
// reference is released here.
int sentry_value_set_by_key(sentry_value_t object, const char* key, sentry_value_t value) {
  if (!object.node || !object.node->isObject || !key) {
    sentry_value_decref(value);
    return 1;
  }
  // A key already present has its old value released and replaced in place, so each key appears
  // once; setting "signal" twice leaves one member.
  for (auto& member : object.node->members) {
    if (member.first == key) {
      sentry_value_decref(member.second);
      member.second = value;
      return 0;
    }
  }
  object.node->members.emplace_back(key, value);
  return 0;
}

void sentry_value_incref(sentry_value_t value) {
  if (value.node) value.node->refs.fetch_add(1, std::memory_order_relaxed);
}

void sentry_value_decref(sentry_value_t value) {
  if (!value.node) return;
  // Only the call that takes the count from 1 to 0 frees the node, after releasing each member's
  // reference in turn.
  if (value.node->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  for (auto& member : value.node->members) sentry_value_decref(member.second);
  delete value.node;
}

int sentry_value_is_null(sentry_value_t value) { return value.node == nullptr; }

// The member is borrowed, not incref'd, so the caller must not release it.
sentry_value_t sentry_value_get_by_key(sentry_value_t object, const char* key) {
  if (!object.node || !object.node->isObject || !key) return sentry_value_new_null();
  for (const auto& member : object.node->members) {
    if (std::strcmp(member.first.c_str(), key) == 0) return member.second;
  }
  return sentry_value_new_null();
}

const char* sentry_value_as_string(sentry_value_t value) {
  if (!value.node || value.node->isObject) return "";
  return value.node->text.c_str();
}
