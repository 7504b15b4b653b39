/*
 * Keeps a growing byte sequence in a list of anonymous memory mappings, so growth adds a block and
 * earlier bytes stay where they are. Writers call reserve, fill the returned room and then commit,
 * or let append do this in a loop. Each mapping belongs to one Block entry, and unmap resets that
 * entry, so unmapping it again does nothing.
 */
#include "support/block_buffer.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "support/check.hpp"

namespace vemora {

BlockBuffer::BlockBuffer(size_t block_bytes) : block_bytes_(std::max<size_t>(block_bytes, 4096)) {}

BlockBuffer::BlockBuffer(BlockBuffer&& other) noexcept
    : block_bytes_(other.block_bytes_),
      blocks_(std::move(other.blocks_)),
      size_(std::exchange(other.size_, 0)) {
  other.blocks_.clear();
}

BlockBuffer& BlockBuffer::operator=(BlockBuffer&& other) noexcept {
  if (this != &other) {
    clear();
    block_bytes_ = other.block_bytes_;
    blocks_ = std::move(other.blocks_);
    other.blocks_.clear();
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

BlockBuffer::~BlockBuffer() {
  clear();
}

void BlockBuffer::unmap(Block& block) {
  if (block.data != nullptr) ::munmap(block.data, block.capacity);
  block.data = nullptr;
  block.capacity = 0;
  block.used = 0;
}

char* BlockBuffer::reserve(size_t n) {
  if (!blocks_.empty()) {
    Block& last = blocks_.back();
    if (last.data != nullptr && last.capacity - last.used >= n) return last.data + last.used;
  }
  // A request above block_bytes_ gets a block sized for it: with block_bytes_ 4096 and n 5000,
  // capacity rounds up to 8192.
  size_t capacity = std::max(block_bytes_, n);
  // Whole pages; a page is touched (and counts as memory in use) only once written.
  capacity = (capacity + 4095) & ~size_t{4095};
  // Growing the list first means push_back cannot throw after mmap succeeds, which would leak the
  // mapping.
  blocks_.reserve(blocks_.size() + 1);
  void* data =
      ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) throw std::bad_alloc();
  blocks_.push_back(Block{static_cast<char*>(data), capacity, 0});
  return blocks_.back().data;
}

void BlockBuffer::commit(size_t n) {
  VEMORA_CHECK(!blocks_.empty() && blocks_.back().capacity - blocks_.back().used >= n,
               "committed bytes lie in the reserved room");
  blocks_.back().used += n;
  size_ += n;
}

void BlockBuffer::append(std::string_view bytes) {
  while (!bytes.empty()) {
    size_t room = 0;
    if (!blocks_.empty() && blocks_.back().data != nullptr) {
      room = blocks_.back().capacity - blocks_.back().used;
    }
    if (room == 0) {
      // Asking for at most block_bytes_ splits a long text over several blocks; page rounding can
      // give more room than asked, so room is computed again.
      reserve(std::min(bytes.size(), block_bytes_));
      room = blocks_.back().capacity - blocks_.back().used;
    }
    size_t k = std::min(room, bytes.size());
    std::memcpy(blocks_.back().data + blocks_.back().used, bytes.data(), k);
    commit(k);
    bytes.remove_prefix(k);
  }
}

void BlockBuffer::release_block(size_t i) {
  VEMORA_CHECK(i < blocks_.size(), "released block lies in the buffer");
  // The entry stays in the list, so later indices hold, and size_ still counts the released bytes.
  unmap(blocks_[i]);
}

void BlockBuffer::splice(BlockBuffer&& other) {
  if (&other == this) return;
  blocks_.reserve(blocks_.size() + other.blocks_.size());
  // Each source entry is left empty, so a mapping has one owner throughout.
  for (Block& block : other.blocks_) blocks_.push_back(std::exchange(block, Block{}));
  size_ += std::exchange(other.size_, 0);
  other.blocks_.clear();
}

void BlockBuffer::clear() {
  for (Block& block : blocks_) unmap(block);
  blocks_.clear();
  size_ = 0;
}

}  // namespace vemora
