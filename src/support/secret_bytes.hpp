// A byte buffer for secrets (passwords, keys, hashes they are derived from): its memory
// is wiped with OPENSSL_cleanse when it is released, and also when it grows, so that no
// copy of the secret is left behind in freed memory.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

namespace vemora {

class SecretBytes {
 public:
  SecretBytes() = default;
  // `size` zero bytes.
  explicit SecretBytes(size_t size) { resize(size); }
  SecretBytes(const void* data, size_t size) { append(data, size); }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept
      : data_(std::move(other.data_)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      wipe();
      data_ = std::move(other.data_);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  ~SecretBytes() { wipe(); }

  unsigned char* data() { return data_.get(); }
  const unsigned char* data() const { return data_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  unsigned char& operator[](size_t i) { return data_[i]; }
  unsigned char operator[](size_t i) const { return data_[i]; }
  std::string_view view() const {
    return std::string_view(reinterpret_cast<const char*>(data_.get()), size_);
  }

  void append(const void* bytes, size_t n) {
    if (n == 0) return;
    reserve(size_ + n);
    std::memcpy(data_.get() + size_, bytes, n);
    size_ += n;
  }
  void push_back(unsigned char byte) { append(&byte, 1); }

  // Grows with zero bytes, or shrinks with the dropped bytes wiped.
  void resize(size_t n) {
    if (n > size_) {
      reserve(n);
      std::memset(data_.get() + size_, 0, n - size_);
    } else if (n < size_) {
      OPENSSL_cleanse(data_.get() + n, size_ - n);
    }
    size_ = n;
  }

  void reserve(size_t n) {
    if (n <= capacity_) return;
    size_t grown = capacity_ < 32 ? 32 : capacity_ * 2;
    if (grown < n) grown = n;
    std::unique_ptr<unsigned char[]> fresh(new unsigned char[grown]);
    if (size_) std::memcpy(fresh.get(), data_.get(), size_);
    wipe();
    data_ = std::move(fresh);
    capacity_ = grown;
  }

 private:
  // Wipes the whole allocation.
  void wipe() {
    if (data_) OPENSSL_cleanse(data_.get(), capacity_);
  }

  std::unique_ptr<unsigned char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace vemora
