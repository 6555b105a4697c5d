#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>

namespace dorvanel {

// Blocks of memory backed by the system's huge pages (Linux's transparent
// huge pages), for a program's large buffers: where the first touch of a
// 4 KiB page is dear (about 12 µs in a virtual machine), one fault maps
// 2 MiB here (HACKING.md, "A batch's threads and a document's stages").
//
// Blocks come from one range of address space, reserved at the first block
// and never returned, and made writable as blocks reach further into it. A
// block given back is kept for the next, its memory with it unless it is
// large: what stays is at most what was once in use. Nothing here
// allocates from the heap, so that the program's operator new can take
// its large blocks here.
class HugePageBlocks {
 public:
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;
  // Blocks are whole granules: several share a huge page.
  static constexpr std::size_t kGranule = std::size_t{64} << 10;
  // Blocks larger than this give their memory back to the system when
  // they are given back.
  static constexpr std::size_t kMostKeptWhole = std::size_t{8} << 20;

  // `reserved`: the size of the range blocks come from.
  explicit constexpr HugePageBlocks(std::size_t reserved) : reserved_(reserved) {}
  HugePageBlocks(const HugePageBlocks&) = delete;
  HugePageBlocks& operator=(const HugePageBlocks&) = delete;

  // A block of at least `size` bytes, aligned to 64 bytes; null when the
  // range has no room left or could not be reserved or made writable.
  void* take(std::size_t size) noexcept;
  // Whether `memory` is in the range blocks come from.
  bool owns(const void* memory) const noexcept;
  // A block take() gave.
  void give_back(void* block) noexcept;

 private:
  // Free granules, `granules` of them from `begin`.
  struct Span {
    char* begin = nullptr;
    std::size_t granules = 0;
  };
  // Beyond this many apart, a free span's memory goes back to the system
  // and its addresses are never used again.
  static constexpr std::size_t kMostSpans = 1024;

  bool reserve() noexcept;
  bool make_writable(const char* end) noexcept;
  void keep(Span span) noexcept;

  const std::size_t reserved_;
  std::mutex mutex_;
  bool reservation_failed_ = false;
  std::atomic<char*> begin_ = nullptr;  // set once, under mutex_
  char* next_ = nullptr;                // the rest, from here on, never handed out
  char* writable_end_ = nullptr;        // at a huge page's boundary
  Span spans_[kMostSpans] = {};
  std::size_t span_count_ = 0;
};

}  // namespace dorvanel
