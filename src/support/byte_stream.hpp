// Pull sources of bytes: a zip entry being inflated, a file, or text held in memory.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "support/result.hpp"

namespace vemora {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads up to `n` bytes into `buf`; 0 means the end of the stream.
  virtual Result<size_t> read(char* buf, size_t n) = 0;
};

// A stream over bytes that the caller keeps alive.
class MemoryStream final : public ByteStream {
 public:
  explicit MemoryStream(std::string_view bytes) : bytes_(bytes) {}
  Result<size_t> read(char* buf, size_t n) override {
    size_t k = n < bytes_.size() - pos_ ? n : bytes_.size() - pos_;
    if (k) std::memcpy(buf, bytes_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

}  // namespace vemora
