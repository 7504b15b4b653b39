// Bytes appended in large blocks taken straight from the system. A buffer of any size
// never moves (no copy on growth, so no moment with two copies), and a block goes back to
// the system as soon as it is released, so a reader can free what it has passed.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace vemora {

class BlockBuffer {
 public:
  static constexpr size_t kDefaultBlockBytes = size_t{4} << 20;

  explicit BlockBuffer(size_t block_bytes = kDefaultBlockBytes);
  BlockBuffer(BlockBuffer&& other) noexcept;
  BlockBuffer& operator=(BlockBuffer&& other) noexcept;
  BlockBuffer(const BlockBuffer&) = delete;
  BlockBuffer& operator=(const BlockBuffer&) = delete;
  ~BlockBuffer();

  // Room for `n` contiguous bytes at the end, in the current block or a new one (of at
  // least `n` bytes); write them there, then commit(n). Throws std::bad_alloc when the
  // system gives no memory.
  char* reserve(size_t n);
  void commit(size_t n);
  // Appends `bytes`, split over blocks where the current one fills.
  void append(std::string_view bytes);

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  size_t block_count() const { return blocks_.size(); }
  // The bytes of block `i`; empty once released.
  std::string_view block(size_t i) const {
    return std::string_view(blocks_[i].data, blocks_[i].used);
  }
  // Gives block `i` back to the system.
  void release_block(size_t i);
  // Moves every block of `other` to the end of this buffer (no bytes are copied).
  void splice(BlockBuffer&& other);
  // Releases every block.
  void clear();

 private:
  struct Block {
    char* data = nullptr;
    size_t capacity = 0;
    size_t used = 0;
  };
  static void unmap(Block& block);

  size_t block_bytes_;
  std::vector<Block> blocks_;
  size_t size_ = 0;
};

}  // namespace vemora
