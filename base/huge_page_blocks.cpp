#include "base/huge_page_blocks.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace dorvanel {
namespace {

// Each block starts with its size in granules; the caller's bytes follow
// at this offset, which keeps them aligned for any type.
constexpr std::size_t kHeader = 64;

std::size_t& granules_of(char* block) { return *reinterpret_cast<std::size_t*>(block); }

void release_memory(char* begin, std::size_t granules) {
  ::madvise(begin, granules * HugePageBlocks::kGranule, MADV_DONTNEED);
}

}  // namespace

bool HugePageBlocks::reserve() noexcept {
  if (begin_.load(std::memory_order_relaxed) != nullptr) return true;
  if (reservation_failed_) return false;
  // Address space only, inaccessible: nothing is committed until it is
  // made writable. One huge page more, to start the range on one.
  void* range = ::mmap(nullptr, reserved_ + kHugePage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (range == MAP_FAILED) {
    reservation_failed_ = true;
    return false;
  }
  const auto address = reinterpret_cast<std::uintptr_t>(range);
  char* begin = static_cast<char*>(range) + ((kHugePage - address % kHugePage) % kHugePage);
  // Advice only: where the system has no huge pages to give, the range
  // works as ordinary memory.
  ::madvise(begin, reserved_, MADV_HUGEPAGE);
  next_ = writable_end_ = begin;
  begin_.store(begin, std::memory_order_release);
  return true;
}

// Whole huge pages at a time, so that each can be mapped in one.
bool HugePageBlocks::make_writable(const char* end) noexcept {
  if (end <= writable_end_) return true;
  const auto missing = static_cast<std::size_t>(end - writable_end_);
  const std::size_t length = (missing + kHugePage - 1) / kHugePage * kHugePage;
  if (::mprotect(writable_end_, length, PROT_READ | PROT_WRITE) != 0) return false;
  writable_end_ += length;
  return true;
}

void* HugePageBlocks::take(std::size_t size) noexcept {
  if (size > reserved_) return nullptr;
  const std::size_t granules = (size + kHeader + kGranule - 1) / kGranule;
  const std::lock_guard lock(mutex_);
  if (!reserve()) return nullptr;
  char* block = nullptr;
  // The smallest free span that holds it, else the rest never handed out.
  std::size_t best = span_count_;
  for (std::size_t i = 0; i < span_count_; ++i) {
    if (spans_[i].granules >= granules && (best == span_count_ || spans_[i].granules < spans_[best].granules)) best = i;
  }
  if (best != span_count_) {
    Span& span = spans_[best];
    block = span.begin;
    span.begin += granules * kGranule;
    span.granules -= granules;
    if (span.granules == 0) span = spans_[--span_count_];
  } else {
    char* const end = begin_.load(std::memory_order_relaxed) + reserved_;
    if (static_cast<std::size_t>(end - next_) / kGranule < granules) return nullptr;
    if (!make_writable(next_ + granules * kGranule)) return nullptr;
    block = next_;
    next_ += granules * kGranule;
  }
  granules_of(block) = granules;
  return block + kHeader;
}

bool HugePageBlocks::owns(const void* memory) const noexcept {
  const auto begin = reinterpret_cast<std::uintptr_t>(begin_.load(std::memory_order_acquire));
  const auto at = reinterpret_cast<std::uintptr_t>(memory);
  return begin != 0 && at >= begin && at - begin < reserved_;
}

void HugePageBlocks::give_back(void* memory) noexcept {
  char* const block = static_cast<char*>(memory) - kHeader;
  const std::size_t granules = granules_of(block);
  if (granules * kGranule > kMostKeptWhole) release_memory(block, granules);
  const std::lock_guard lock(mutex_);
  keep(Span{block, granules});
}

// A free span joins the free spans next to it, and the rest never handed
// out when it ends there.
void HugePageBlocks::keep(Span span) noexcept {
  for (std::size_t i = 0; i < span_count_;) {
    const Span other = spans_[i];
    if (other.begin + other.granules * kGranule == span.begin) {
      span = Span{other.begin, other.granules + span.granules};
    } else if (span.begin + span.granules * kGranule == other.begin) {
      span.granules += other.granules;
    } else {
      ++i;
      continue;
    }
    spans_[i] = spans_[--span_count_];
  }
  if (span.begin + span.granules * kGranule == next_) {
    next_ = span.begin;
    return;
  }
  if (span_count_ == kMostSpans) {
    release_memory(span.begin, span.granules);
    return;
  }
  spans_[span_count_++] = span;
}

}  // namespace dorvanel
