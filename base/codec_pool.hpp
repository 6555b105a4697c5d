#pragma once

#include <libdeflate.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

// libdeflate's compressors and decompressors, and the checksum of entries.
namespace dorvanel {

// libdeflate's compressors and decompressors, kept for the next entry
// instead of being made for each. Kept in a pool, not in thread_local
// objects: mingw-w64's static runtime crashes when a thread that made
// thread_local objects with destructors ends.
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

using Decompressor = KeptForReuse<libdeflate_decompressor, libdeflate_free_decompressor>::Borrowed;
using Compressor = KeptForReuse<libdeflate_compressor, libdeflate_free_compressor>::Borrowed;

// A decompressor from the pool (null when none can be made).
Decompressor borrow_decompressor();
// A compressor at the level entries are written with (null when none can
// be made).
Compressor borrow_compressor();

// An entry's CRC-32, as the package records it.
std::uint32_t checksum(std::string_view content);

}  // namespace dorvanel
