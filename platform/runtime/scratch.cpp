/*
 * Lends out blocks of memory from a list that each thread keeps for itself, so that no lock is
 * needed. A constructor takes the first free block, enlarging it if it is too small, and the
 * destructor only marks it free again.
 */
#include "platform/runtime/scratch.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace gkrt {
namespace {

constexpr std::align_val_t kAlignment{64};

struct AlignedDelete {
  void operator()(void* memory) const { ::operator delete(memory, kAlignment); }
};

struct Block {
  std::unique_ptr<void, AlignedDelete> memory;
  size_t size = 0;
  bool in_use = false;
};

std::vector<Block>& ThreadBlocks() {
  thread_local std::vector<Block> blocks;
  return blocks;
}

}  // namespace

ScratchBytes::ScratchBytes(size_t size) {
  if (size == 0) return;
  std::vector<Block>& blocks = ThreadBlocks();
  // The slot is kept as an index, since a nested ScratchBytes may grow the vector and move its
  // blocks.
  slot_ =
      std::find_if(blocks.begin(), blocks.end(), [](const Block& b) { return !b.in_use; }) - blocks.begin();
  if (slot_ == blocks.size()) blocks.emplace_back();
  Block& block = blocks[slot_];
  if (block.size < size) {
    // Grows by at least half: a block of 1000 bytes asked for 1100 becomes 1500. The old contents
    // are dropped.
    const size_t roomy = std::max(size, block.size + block.size / 2);
    block.memory.reset(::operator new(roomy, kAlignment));
    block.size = roomy;
  }
  block.in_use = true;
  data_ = block.memory.get();
  // The block may be larger than asked for, so the rest stays poisoned and an overrun into it is
  // reported.
  ASAN_POISON_MEMORY_REGION(data_, block.size);
  ASAN_UNPOISON_MEMORY_REGION(data_, size);
}

ScratchBytes::~ScratchBytes() {
  // An empty request took no block, and its slot_ of 0 may be another's.
  if (data_) ThreadBlocks()[slot_].in_use = false;
}

}  // namespace gkrt
