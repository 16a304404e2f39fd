#pragma once
// The variant files of an image are shared by every article that uses it, and
// a save decides from the files and rows it finds which to make, keep or
// remove. Two saves that touch one image must not decide side by side: the
// second would find half of the first's work and undo it. A save holds the
// locks of its images from its first look at their variants until its rows
// are committed; saves of other images run freely.

#include <condition_variable>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace quorvane::media {

class ImageLocks {
 public:
  class Held {
   public:
    Held(ImageLocks& owner, std::set<std::string> keys) : owner_(&owner), keys_(std::move(keys)) {}
    Held(Held&& other) noexcept : owner_(other.owner_), keys_(std::move(other.keys_)) {
      other.owner_ = nullptr;
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Held& operator=(Held&&) = delete;
    ~Held();

   private:
    ImageLocks* owner_;
    std::set<std::string> keys_;
  };

  // Waits until no other holder has any of the images `names` (asset hashes
  // or file names whose stem starts with the hash) of `project_name`, then
  // takes them all at once, so that two holders never wait on each other.
  Held lock(std::string_view project_name, std::span<const std::string> names);

 private:
  void release(const std::set<std::string>& keys);

  std::mutex mutex_;
  std::condition_variable released_;
  std::set<std::string> held_;
};

// The locks every save of the program shares.
ImageLocks& shared_image_locks();

}  // namespace quorvane::media
