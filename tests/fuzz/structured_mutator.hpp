// The custom mutator of the fuzz targets whose inputs are containers (a zip package, a
// compound file): most mutations take the container apart, mutate one member and write
// it anew, so that checksums and tables stay right and the mutation reaches the member's
// reader; the rest mutate the raw bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <random>
#include <string>

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace vemora::fuzzing {

// Mutates `bytes` in place with the fuzzer's own mutations; it may grow by a quarter and
// a little more.
inline void mutate_bytes(std::string& bytes) {
  const size_t length = bytes.size();
  bytes.resize(length + 64 + length / 4);
  bytes.resize(LLVMFuzzerMutate(reinterpret_cast<uint8_t*>(bytes.data()), length, bytes.size()));
}

// Puts a rebuilt container in place of the input: its size, or 0 when it is empty or does
// not fit `max_size`.
inline size_t replace_input(uint8_t* data, size_t max_size, const std::string& rebuilt) {
  if (rebuilt.empty() || rebuilt.size() > max_size) return 0;
  std::memcpy(data, rebuilt.data(), rebuilt.size());
  return rebuilt.size();
}

// As replace_input with the container `build()` gives; 0 when it throws (a writer that
// refuses what the mutation made).
template <class Build>
size_t replace_input_built(uint8_t* data, size_t max_size, Build build) {
  std::string rebuilt;
  try {
    rebuilt = build();
  } catch (const std::exception&) {
    return 0;
  }
  return replace_input(data, max_size, rebuilt);
}

// The body of LLVMFuzzerCustomMutator: `structured(data, size, max_size, rng)` (a member
// mutated, giving the new size, or 0 when the input cannot be taken apart) for all but one
// in `raw_one_in` seeds, and a raw mutation otherwise or when it gives 0.
template <class Structured>
size_t mutate_container(uint8_t* data, size_t size, size_t max_size, unsigned int seed,
                        unsigned raw_one_in, Structured structured) {
  std::minstd_rand rng(seed);
  if (rng() % raw_one_in != 0) {
    if (size_t rebuilt = structured(data, size, max_size, rng)) return rebuilt;
  }
  return LLVMFuzzerMutate(data, size, max_size);
}

}  // namespace vemora::fuzzing
