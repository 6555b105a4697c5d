#include "base/huge_page_blocks.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace dorvanel {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kGranule = HugePageBlocks::kGranule;

// Whether the page at `at` is in memory.
bool resident(const void* at) {
  const auto page_size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto address = reinterpret_cast<std::uintptr_t>(at);
  unsigned char in_memory = 0;
  EXPECT_EQ(::mincore(reinterpret_cast<void*>(address - address % page_size), 1, &in_memory), 0);
  return (in_memory & 1) != 0;
}

TEST(HugePageBlocksTest, BlocksAreAlignedDisjointAndTheirsAlone) {
  HugePageBlocks blocks(16 * kMiB);
  const std::size_t sizes[] = {1, 128 << 10, kGranule - 64, kGranule, kMiB + 7, 3 * kMiB};
  std::vector<char*> taken;
  for (const std::size_t size : sizes) {
    auto* block = static_cast<char*>(blocks.take(size));
    ASSERT_NE(block, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 64, 0u) << size;
    std::memset(block, static_cast<int>(taken.size() + 1), size);
    EXPECT_TRUE(blocks.owns(block));
    EXPECT_TRUE(blocks.owns(block + size - 1));
    taken.push_back(block);
  }
  // Each still holds what was written into it: none overlaps another.
  for (std::size_t i = 0; i < taken.size(); ++i) {
    EXPECT_EQ(taken[i][0], static_cast<char>(i + 1));
    EXPECT_EQ(taken[i][sizes[i] - 1], static_cast<char>(i + 1));
  }
  const auto heap = std::make_unique<char[]>(kMiB);
  EXPECT_FALSE(blocks.owns(heap.get()));
  EXPECT_FALSE(blocks.owns(nullptr));
  for (char* block : taken) blocks.give_back(block);
}

TEST(HugePageBlocksTest, GivenBackBlocksAreTakenAgainJoinedWithTheirNeighbours) {
  HugePageBlocks blocks(8 * kMiB);
  void* first = blocks.take(kMiB);
  void* second = blocks.take(kMiB);
  void* third = blocks.take(kMiB);
  ASSERT_TRUE(first && second && third);
  blocks.give_back(second);
  EXPECT_EQ(blocks.take(kMiB), second);
  blocks.give_back(first);
  blocks.give_back(second);
  // The two free neighbours hold a block of twice the size where they were.
  EXPECT_EQ(blocks.take(2 * kMiB), first);
  blocks.give_back(first);
  blocks.give_back(third);
  // Everything given back: the whole range is free again, in one piece.
  void* whole = blocks.take(8 * kMiB - 64);
  EXPECT_EQ(whole, first);
  blocks.give_back(whole);
}

TEST(HugePageBlocksTest, AFullRangeRefusesUntilBlocksComeBack) {
  HugePageBlocks blocks(4 * kMiB);
  EXPECT_EQ(blocks.take(4 * kMiB + 1), nullptr);
  EXPECT_EQ(blocks.take(SIZE_MAX), nullptr);
  void* most = blocks.take(3 * kMiB);
  ASSERT_NE(most, nullptr);
  EXPECT_EQ(blocks.take(2 * kMiB), nullptr);
  void* rest = blocks.take(kMiB - kGranule - 64);
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(blocks.take(1), nullptr);
  blocks.give_back(most);
  EXPECT_NE(blocks.take(2 * kMiB), nullptr);
}

TEST(HugePageBlocksTest, ScatteredFreeBlocksBeyondWhatIsKeptCostOnlyAddresses) {
  // Every other block given back: more free blocks than are kept apart.
  HugePageBlocks blocks(256 * kMiB);
  constexpr std::size_t kBlock = kGranule - 64;
  std::vector<char*> taken;
  for (int i = 0; i < 2400; ++i) {
    auto* block = static_cast<char*>(blocks.take(kBlock));
    ASSERT_NE(block, nullptr) << i;
    std::memset(block, 1, kBlock);
    taken.push_back(block);
  }
  for (std::size_t i = 0; i < taken.size(); i += 2) blocks.give_back(taken[i]);
  // The last one given back could not be kept: its memory went back.
  EXPECT_FALSE(resident(taken[taken.size() - 2] + kBlock / 2));
  // None of that touched the blocks still held.
  for (std::size_t i = 1; i < taken.size(); i += 2) {
    EXPECT_EQ(taken[i][0], 1) << i;
    EXPECT_EQ(taken[i][kBlock - 1], 1) << i;
  }
  // Blocks still come, from kept spans or the rest of the range.
  for (int i = 0; i < 1200; ++i) {
    auto* block = static_cast<char*>(blocks.take(kBlock));
    ASSERT_NE(block, nullptr) << i;
    std::memset(block, 2, kBlock);
  }
  for (std::size_t i = 1; i < taken.size(); i += 2) EXPECT_EQ(taken[i][0], 1) << i;
}

TEST(HugePageBlocksTest, OnlyALargeBlockGivesItsMemoryBack) {
  HugePageBlocks blocks(64 * kMiB);
  auto* small = static_cast<char*>(blocks.take(kMiB));
  auto* large = static_cast<char*>(blocks.take(HugePageBlocks::kMostKeptWhole + kMiB));
  ASSERT_TRUE(small && large);
  std::memset(small, 1, kMiB);
  std::memset(large, 1, HugePageBlocks::kMostKeptWhole + kMiB);
  blocks.give_back(small);
  blocks.give_back(large);
  EXPECT_TRUE(resident(small + kMiB / 2));
  EXPECT_FALSE(resident(large + 4 * kMiB));
}

}  // namespace
}  // namespace dorvanel
