// The reported alignment of one axis of a sheet pair, held as runs: consecutive entries
// with the same reason, confidence and fallback whose present indexes each step by one
// (and whose absent sides stay absent) are one run. A grid of a million rows aligned in
// one piece costs one run rather than a million entries; a list that never repeats costs
// no more than its entries would.
//
//   AlignmentList list;
//   list.push_back({reason, 0u, 0u, 1.0, false});
//   list.push_back({reason, 1u, 1u, 1.0, false});        // joins the first run
//   list.for_each([](const AlignmentEntry& e) { ... });  // two entries, in order
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

namespace vemora {

// An aligned pair as reported in JSON.
struct AlignmentEntry {
  std::string_view reason;  // fixed Korean sentence
  std::optional<uint32_t> before;
  std::optional<uint32_t> after;
  double confidence = 0.0;
  bool fallback = false;

  friend bool operator==(const AlignmentEntry&, const AlignmentEntry&) = default;
};

class AlignmentList {
 public:
  // One run: its first entry, where it starts in the list and how many entries it holds.
  // Entry k of the run has the first entry's indexes plus k (absent ones stay absent).
  struct Run {
    AlignmentEntry first;
    uint64_t start = 0;
    uint64_t length = 0;

    AlignmentEntry entry(uint64_t k) const;
  };

  AlignmentList() = default;
  AlignmentList(std::initializer_list<AlignmentEntry> entries);
  AlignmentList(const std::vector<AlignmentEntry>& entries);  // NOLINT: a list of entries

  // Appends `entry`, extending the last run when the entry continues it.
  void push_back(const AlignmentEntry& entry);

  uint64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t run_count() const { return packed_.size(); }

  // Entry `index` (below size()), found by a binary search over the runs.
  AlignmentEntry operator[](uint64_t index) const;

  // Calls f(const Run&) for every run in order.
  template <class F>
  void for_each_run(F&& f) const {
    for (size_t r = 0; r < packed_.size(); ++r) f(run(r));
  }

  // Calls f(const AlignmentEntry&) for every entry in order.
  template <class F>
  void for_each(F&& f) const {
    for_each_run([&](const Run& run) {
      for (uint64_t k = 0; k < run.length; ++k) f(run.entry(k));
    });
  }

  // Every entry, expanded.
  std::vector<AlignmentEntry> entries() const;

  friend bool operator==(const AlignmentList& a, const AlignmentList& b) {
    return a.size_ == b.size_ && a.entries() == b.entries();
  }

 private:
  // A run in 48 bytes, no more than an entry of its own would take.
  struct Packed {
    std::string_view reason;
    double confidence;
    uint64_t start;
    uint32_t before;
    uint32_t after;
    bool has_before;
    bool has_after;
    bool fallback;
  };

  Run run(size_t r) const;

  std::vector<Packed> packed_;
  uint64_t size_ = 0;
};

}  // namespace vemora
