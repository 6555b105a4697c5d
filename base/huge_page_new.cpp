// The program's operator new and delete: large blocks from huge pages
// (HugePageBlocks), every other one from the C library's heap as before.
// Linked into the programs only (not into the sanitizer builds, whose
// runtime brings its own).
#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "base/huge_page_blocks.hpp"

namespace {

// Below this, the C library's heap serves as well: such blocks are few
// pages, and reused from document to document.
constexpr std::size_t kSmallestLarge = std::size_t{128} << 10;

// Never destroyed: blocks are given back until the very end of the process.
static_assert(std::is_trivially_destructible_v<dorvanel::HugePageBlocks>);
constinit dorvanel::HugePageBlocks large_blocks(std::size_t{1} << 30);

void* allocate(std::size_t size) noexcept {
  if (size >= kSmallestLarge) {
    if (void* block = large_blocks.take(size)) return block;
  }
  return std::malloc(size == 0 ? 1 : size);
}

void* allocate_or_throw(std::size_t size) {
  for (;;) {
    if (void* memory = allocate(size)) return memory;
    // As the standard's operator new does: the new-handler may free memory.
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void release(void* memory) noexcept {
  if (large_blocks.owns(memory)) {
    large_blocks.give_back(memory);
  } else {
    std::free(memory);
  }
}

}  // namespace

void* operator new(std::size_t size) { return allocate_or_throw(size); }
void* operator new[](std::size_t size) { return allocate_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate_or_throw(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept { return operator new(size, nothrow); }
void operator delete(void* memory) noexcept { release(memory); }
void operator delete[](void* memory) noexcept { release(memory); }
void operator delete(void* memory, std::size_t) noexcept { release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { release(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { release(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { release(memory); }
