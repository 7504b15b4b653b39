/*
 * Stores an alignment as runs, so that neighbouring entries with equal reason, confidence and
 * fallback, whose present indexes each step by one, share one packed record. Both constructors
 * feed push_back, which either lengthens the last run or opens a new one. A record keeps its start
 * but no length, which run() derives from the next start or, for the last record, from size_.
 * Lookup finds the run by its start and rebuilds the entry from the offset.
 */
#include "xlsx_compare/alignment_list.hpp"

#include <algorithm>

#include "support/check.hpp"

namespace vemora {

namespace {

std::optional<uint32_t> stepped(const std::optional<uint32_t>& first, uint64_t k) {
  if (!first) return std::nullopt;
  return static_cast<uint32_t>(*first + k);
}

// Whether `next`, one side of the entry `length` places after a run's first, continues it.
bool continues(bool has_first, uint32_t first, const std::optional<uint32_t>& next,
               uint64_t length) {
  if (has_first != next.has_value()) return false;
  // Added in 64 bits, so a run ending at index 4294967295 is not continued by index 0.
  return !has_first || uint64_t{first} + length == *next;
}

}  // namespace

AlignmentEntry AlignmentList::Run::entry(uint64_t k) const {
  VEMORA_CHECK(k < length, "alignment run entry lies inside the run");
  return AlignmentEntry{first.reason, stepped(first.before, k), stepped(first.after, k),
                        first.confidence, first.fallback};
}

AlignmentList::AlignmentList(std::initializer_list<AlignmentEntry> entries) {
  for (const AlignmentEntry& e : entries) push_back(e);
}

AlignmentList::AlignmentList(const std::vector<AlignmentEntry>& entries) {
  for (const AlignmentEntry& e : entries) push_back(e);
}

void AlignmentList::push_back(const AlignmentEntry& entry) {
  if (!packed_.empty()) {
    const Packed& last = packed_.back();
    // With start 10, size_ 13 and first indexes 7 and 9, the length is 3 and only the pair 10 and
    // 12 continues the run.
    const uint64_t length = size_ - last.start;
    if (last.reason == entry.reason && last.confidence == entry.confidence &&
        last.fallback == entry.fallback &&
        continues(last.has_before, last.before, entry.before, length) &&
        continues(last.has_after, last.after, entry.after, length)) {
      ++size_;
      return;
    }
  }
  // The 0 stored for an absent side is told from a real index 0 by its flag.
  packed_.push_back(Packed{entry.reason, entry.confidence, size_, entry.before.value_or(0),
                           entry.after.value_or(0), entry.before.has_value(),
                           entry.after.has_value(), entry.fallback});
  ++size_;
}

// The caller must keep `r` below the number of runs; it is not checked here.
AlignmentList::Run AlignmentList::run(size_t r) const {
  const Packed& p = packed_[r];
  const uint64_t end = r + 1 < packed_.size() ? packed_[r + 1].start : size_;
  std::optional<uint32_t> before, after;
  if (p.has_before) before = p.before;
  if (p.has_after) after = p.after;
  return Run{AlignmentEntry{p.reason, before, after, p.confidence, p.fallback}, p.start,
             end - p.start};
}

AlignmentEntry AlignmentList::operator[](uint64_t index) const {
  VEMORA_CHECK(index < size_, "alignment entry index lies inside the list");
  // The last run that starts at or before `index`.
  auto after = std::upper_bound(packed_.begin(), packed_.end(), index,
                                [](uint64_t i, const Packed& p) { return i < p.start; });
  // The first run starts at 0, so the subtraction cannot underflow. With starts 0, 4 and 9, index
  // 6 gives run 1, offset 2.
  const size_t r = static_cast<size_t>(after - packed_.begin()) - 1;
  const Run found = run(r);
  return found.entry(index - found.start);
}

std::vector<AlignmentEntry> AlignmentList::entries() const {
  std::vector<AlignmentEntry> out;
  out.reserve(size_);
  for_each([&](const AlignmentEntry& e) { out.push_back(e); });
  return out;
}

}  // namespace vemora
