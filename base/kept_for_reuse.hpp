#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace dorvanel {

// Objects costly to make (libdeflate's compressors, the windows packages
// are read and written through), kept for the next user instead of being
// made for each. Kept in a pool, not in thread_local objects: mingw-w64's
// static runtime crashes when a thread that made thread_local objects with
// destructors ends.
template <typename T, void (*Free)(T*)>
class KeptForReuse {
 public:
  struct GiveBack {
    KeptForReuse* pool;
    void operator()(T* item) const { pool->give_back(item); }
  };
  using Borrowed = std::unique_ptr<T, GiveBack>;

  KeptForReuse() = default;
  KeptForReuse(const KeptForReuse&) = delete;
  KeptForReuse& operator=(const KeptForReuse&) = delete;
  ~KeptForReuse() {
    for (T* item : kept_) Free(item);
  }

  // One kept before, or a new one from `make` (null when it fails).
  template <typename Make>
  Borrowed borrow(Make make) {
    {
      const std::lock_guard lock(mutex_);
      if (!kept_.empty()) {
        T* item = kept_.back();
        kept_.pop_back();
        return Borrowed(item, GiveBack{this});
      }
    }
    return Borrowed(make(), GiveBack{this});
  }

 private:
  void give_back(T* item) {
    const std::lock_guard lock(mutex_);
    kept_.push_back(item);
  }

  std::mutex mutex_;
  std::vector<T*> kept_;
};

}  // namespace dorvanel
