/*
 * Grants exclusive holds on the images of a project to callers within one process. Names are
 * reduced to keys, a caller sleeps until none of its keys is held, and the returned object's
 * destructor gives them back and wakes the waiters. One mutex guards the shared set of held keys.
 */
#include "media/image_locks.hpp"

#include <algorithm>

namespace quorvane::media {
namespace {

constexpr std::size_t hash_length = 16;

// "{project}/{hash}": a name stands for the image whose hash starts its stem.
std::string key_of(std::string_view project_name, std::string_view name) {
  // Without a dot, find gives npos and the whole name is the stem, so a bare hash and
  // "<hash>_large.webp" yield one key.
  const std::string_view stem = name.substr(0, name.find('.'));
  return std::string(project_name) + "/" + std::string(stem.substr(0, hash_length));
}

}  // namespace

ImageLocks::Held::~Held() {
  // A moved-from hold has a null owner, so the keys are released once.
  if (owner_ != nullptr) owner_->release(keys_);
}

ImageLocks::Held ImageLocks::lock(std::string_view project_name,
                                  std::span<const std::string> names) {
  std::set<std::string> keys;
  for (const std::string& name : names) keys.insert(key_of(project_name, name));
  std::unique_lock guard(mutex_);
  released_.wait(guard, [&] {
    return std::ranges::none_of(keys, [&](const std::string& key) { return held_.contains(key); });
  });
  // Still under the guard that the wait checked with, so no other caller can take a key in
  // between.
  held_.insert(keys.begin(), keys.end());
  return Held(*this, std::move(keys));
}

void ImageLocks::release(const std::set<std::string>& keys) {
  {
    std::lock_guard guard(mutex_);
    for (const std::string& key : keys) held_.erase(key);
  }
  // Waiters want different keys; waking just one could pick a caller that is still blocked.
  released_.notify_all();
}

ImageLocks& shared_image_locks() {
  static ImageLocks locks;
  return locks;
}

}  // namespace quorvane::media
