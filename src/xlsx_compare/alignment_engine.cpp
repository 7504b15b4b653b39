#include "xlsx_compare/alignment_engine.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <limits>

#include "support/bytes.hpp"
#include "xlsx_compare/record_texts.hpp"

namespace vemora {
namespace {

constexpr uint32_t kCostMax = std::numeric_limits<uint32_t>::max();

// Asks for transparent huge pages for the vector's reserved memory when it is large: the
// working lists of a million-row alignment then cost a few hundred page faults instead of
// tens of thousands. Only advice; nothing changes when the system declines.
template <class T>
void reserve_large(std::vector<T>& v, size_t n) {
  v.reserve(n);
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  if (n * sizeof(T) < 2 * kHuge) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(v.data()) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(v.data() + n)) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

uint32_t add_saturating(uint32_t a, uint32_t b) {
  uint32_t sum;
  return __builtin_add_overflow(a, b, &sum) ? kCostMax : sum;
}

// A 32-bit key with a 32-bit payload; sorted by key, equal keys keep their order.
struct KeyedIndex {
  uint32_t key;
  uint32_t value;
};

// Stable least-significant-digit radix sort on the key, 11 bits per pass; a pass whose
// digit is the same for every element is skipped. Small inputs go to a comparison sort.
void sort_by_key(std::vector<KeyedIndex>& items, std::vector<KeyedIndex>& spare) {
  const size_t n = items.size();
  if (n < 256) {
    std::stable_sort(items.begin(), items.end(),
                     [](const KeyedIndex& a, const KeyedIndex& b) { return a.key < b.key; });
    return;
  }
  constexpr int kPasses = 3;
  constexpr unsigned kBits = 11;
  constexpr size_t kBuckets = size_t{1} << kBits;
  std::vector<size_t> counts(kPasses * kBuckets);
  for (const KeyedIndex& item : items) {
    counts[item.key & (kBuckets - 1)]++;
    counts[kBuckets + ((item.key >> kBits) & (kBuckets - 1))]++;
    counts[2 * kBuckets + (item.key >> (2 * kBits))]++;
  }
  if (spare.size() < n) {
    reserve_large(spare, n);
    spare.resize(n);
  }
  KeyedIndex* from = items.data();
  KeyedIndex* to = spare.data();
  for (int pass = 0; pass < kPasses; ++pass) {
    size_t* count = &counts[pass * kBuckets];
    const unsigned shift = kBits * pass;
    if (count[(from[0].key >> shift) & (kBuckets - 1)] == n) continue;
    size_t offset = 0;
    for (size_t b = 0; b < kBuckets; ++b) {
      const size_t here = count[b];
      count[b] = offset;
      offset += here;
    }
    for (size_t k = 0; k < n; ++k) to[count[(from[k].key >> shift) & (kBuckets - 1)]++] = from[k];
    std::swap(from, to);
  }
  if (from != items.data()) std::copy(from, from + n, items.data());
}

// The occupied indexes of a list as (fingerprint, index), in ascending fingerprint order
// and, within one fingerprint, in ascending index order.
void sorted_occupied(const FingerprintList& list, std::vector<KeyedIndex>& out,
                     std::vector<KeyedIndex>& spare) {
  const size_t n = list.size();
  reserve_large(out, n);
  out.resize(n);
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    out[k] = {list.fingerprints[i], static_cast<uint32_t>(i)};
    k += list.occupied[i] == 1;
  }
  out.resize(k);
  sort_by_key(out, spare);
}

constexpr uint32_t kNoPartner = std::numeric_limits<uint32_t>::max();

// For each before index, the after index holding the same fingerprint when that
// fingerprint occurs exactly once among the occupied indexes of each side, else
// kNoPartner. The lists are shorter than 2^32, so no after index equals kNoPartner.
std::vector<uint32_t> unique_partners(const FingerprintList& before, const FingerprintList& after) {
  std::vector<KeyedIndex> b, a, spare;
  sorted_occupied(before, b, spare);
  sorted_occupied(after, a, spare);
  std::vector<KeyedIndex>().swap(spare);

  std::vector<uint32_t> partner;
  reserve_large(partner, before.size());
  partner.assign(before.size(), kNoPartner);
  size_t x = 0, y = 0;
  while (x < b.size() && y < a.size()) {
    const uint32_t fb = b[x].key, fa = a[y].key;
    if (fb < fa) {
      while (x < b.size() && b[x].key == fb) ++x;
    } else if (fa < fb) {
      while (y < a.size() && a[y].key == fa) ++y;
    } else {
      size_t xe = x + 1, ye = y + 1;
      while (xe < b.size() && b[xe].key == fb) ++xe;
      while (ye < a.size() && a[ye].key == fa) ++ye;
      if (xe - x == 1 && ye - y == 1) partner[b[x].value] = a[y].value;
      x = xe;
      y = ye;
    }
  }
  return partner;
}

// The before indexes of the anchors: the longest chain of paired indexes, taken in
// increasing before index, whose after indexes increase too. Among chains of the greatest
// length, the one the patience method with a lower-bound search settles on.
std::vector<uint32_t> anchor_chain(const std::vector<uint32_t>& partner) {
  const size_t nb = partner.size();
  std::vector<uint32_t> tails;       // after index ending each chain length
  std::vector<uint32_t> tail_index;  // the before index that set it
  // predecessor[i]: the before index preceding i in its chain; only read along a chain.
  std::vector<uint32_t> predecessor;
  reserve_large(tails, nb);
  reserve_large(tail_index, nb);
  reserve_large(predecessor, nb);
  predecessor.resize(nb);
  for (size_t i = 0; i < nb; ++i) {
    const uint32_t j = partner[i];
    if (j == kNoPartner) continue;
    // Mostly the rows keep their order and the chain just grows.
    const size_t d = tails.empty() || j > tails.back()
                         ? tails.size()
                         : std::lower_bound(tails.begin(), tails.end(), j) - tails.begin();
    if (d == tails.size()) {
      tails.push_back(j);
      tail_index.push_back(static_cast<uint32_t>(i));
    } else {
      tails[d] = j;
      tail_index[d] = static_cast<uint32_t>(i);
    }
    if (d > 0) predecessor[i] = tail_index[d - 1];
  }
  if (tail_index.empty()) return {};
  // Walk the chain back from its end, writing it over the tail slots it no longer needs.
  uint32_t i = tail_index.back();
  for (size_t pos = tail_index.size(); pos-- > 0;) {
    tail_index[pos] = i;
    i = predecessor[i];
  }
  return tail_index;
}

void append(Alignment& out, std::optional<uint32_t> before, std::optional<uint32_t> after,
            uint8_t fallback, uint8_t confidence, uint8_t reason_code) {
  out.push_back(AlignmentRow{before, after, fallback, confidence, reason_code});
}

uint32_t index32(size_t i) {
  return static_cast<uint32_t>(i);
}

void align_by_edit_distance(Alignment& out, const FingerprintList& before,
                            const FingerprintList& after, size_t bs, size_t n, size_t as, size_t m,
                            GapScratch& scratch) {
  const uint32_t* bf = before.fingerprints.data() + bs;
  const uint8_t* bo = before.occupied.data() + bs;
  const uint32_t* af = after.fingerprints.data() + as;
  const uint8_t* ao = after.occupied.data() + as;
  auto matches = [&](size_t x, size_t y) { return bf[x] == af[y] && bo[x] == ao[y]; };

  // costs[x * width + y]: edit distance between before x.. and after y.. of the gap.
  const size_t width = m + 1;
  std::vector<uint32_t>& d = scratch.costs;
  d.resize((n + 1) * width);
  for (size_t x = 0; x <= n; ++x) d[x * width + m] = static_cast<uint32_t>(n - x);
  for (size_t y = 0; y <= m; ++y) d[n * width + y] = static_cast<uint32_t>(m - y);
  for (size_t x = n; x-- > 0;) {
    uint32_t* row = &d[x * width];
    const uint32_t* below = row + width;
    for (size_t y = m; y-- > 0;) {
      if (matches(x, y)) {
        row[y] = below[y + 1];
      } else {
        row[y] = add_saturating(1, std::min({below[y + 1], below[y], row[y + 1]}));
      }
    }
  }

  size_t x = 0, y = 0;
  while (x < n || y < m) {
    if (x < n && y < m) {
      if (matches(x, y)) {
        append(out, index32(bs + x), index32(as + y), 0, 85, reason::kEditEqual);
        ++x, ++y;
        continue;
      }
      const uint32_t sub = add_saturating(d[(x + 1) * width + y + 1], 1);
      const uint32_t ins = add_saturating(d[x * width + y + 1], 1);
      const uint32_t del = add_saturating(d[(x + 1) * width + y], 1);
      if (sub <= ins && sub <= del) {
        append(out, index32(bs + x), index32(as + y), 0, 65, reason::kEditChanged);
        ++x, ++y;
        continue;
      }
    }
    const uint32_t ins = y < m ? add_saturating(d[x * width + y + 1], 1) : kCostMax;
    const uint32_t del = x < n ? add_saturating(d[(x + 1) * width + y], 1) : kCostMax;
    if (y == m || (x < n && del < ins)) {
      append(out, index32(bs + x), std::nullopt, 0, 80, reason::kEditDeleted);
      ++x;
    } else {
      append(out, std::nullopt, index32(as + y), 0, 80, reason::kEditInserted);
      ++y;
    }
  }
}

}  // namespace

Result<FingerprintList> parse_fingerprint_list(std::span<const uint8_t> payload, size_t& cursor,
                                               uint64_t count) {
  FingerprintList list;
  // Never reserve more than the payload can hold, whatever the count says.
  const size_t available = cursor < payload.size() ? payload.size() - cursor : 0;
  const size_t room =
      static_cast<size_t>(std::min<uint64_t>(count, available / kFingerprintRecordSize + 1));
  list.fingerprints.reserve(room);
  list.occupied.reserve(room);
  for (uint64_t k = 0; k < count; ++k) {
    if (cursor > payload.size() || payload.size() - cursor < 4) return error("truncated integer");
    const uint32_t fingerprint = u32_at(reinterpret_cast<const char*>(payload.data() + cursor));
    if (payload.size() - cursor < 5) return error("truncated fingerprint");
    const uint8_t occupied = payload[cursor + 4];
    if (occupied > 1) return error("occupied value must be 0 or 1");
    list.fingerprints.push_back(fingerprint);
    list.occupied.push_back(occupied);
    cursor += kFingerprintRecordSize;
  }
  return list;
}

uint32_t FingerprintCounts::count(uint32_t fingerprint) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), fingerprint,
                             [](const Entry& e, uint32_t fp) { return e.fingerprint < fp; });
  return it != entries_.end() && it->fingerprint == fingerprint ? it->count : 0;
}

FingerprintCounts count_fingerprints(const FingerprintList& list) {
  std::vector<KeyedIndex> sorted, spare;
  sorted_occupied(list, sorted, spare);
  std::vector<FingerprintCounts::Entry> entries;
  entries.reserve(sorted.size());
  for (size_t x = 0; x < sorted.size();) {
    size_t end = x + 1;
    while (end < sorted.size() && sorted[end].key == sorted[x].key) ++end;
    entries.push_back({sorted[x].key, static_cast<uint32_t>(end - x)});
    x = end;
  }
  return FingerprintCounts(std::move(entries));
}

Alignment align_rows(const FingerprintList& before, const FingerprintList& after) {
  const size_t nb = before.size();
  const size_t na = after.size();
  VEMORA_CHECK(before.occupied.size() == nb && after.occupied.size() == na,
               "fingerprint list has flags and fingerprints of different lengths");
  VEMORA_CHECK(nb < (uint64_t{1} << 32) && na < (uint64_t{1} << 32),
               "fingerprint list is too long for 32-bit indexes");

  const std::vector<uint32_t> partner = unique_partners(before, after);
  const std::vector<uint32_t> anchors = anchor_chain(partner);

  Alignment out;
  reserve_large(out, std::max(nb, na));
  GapScratch scratch;
  size_t bs = 0, as = 0;
  for (const uint32_t i : anchors) {
    const uint32_t j = partner[i];
    align_gap(out, before, after, bs, i, as, j, scratch);
    append(out, i, j, 0, 100, reason::kUniqueAnchor);
    bs = size_t{i} + 1;
    as = size_t{j} + 1;
  }
  align_gap(out, before, after, bs, nb, as, na, scratch);
  return out;
}

void align_gap(Alignment& output, const FingerprintList& before, const FingerprintList& after,
               size_t bs, size_t be, size_t as, size_t ae) {
  GapScratch scratch;
  align_gap(output, before, after, bs, be, as, ae, scratch);
}

void align_gap(Alignment& output, const FingerprintList& before, const FingerprintList& after,
               size_t bs, size_t be, size_t as, size_t ae, GapScratch& scratch) {
  const size_t n = be > bs ? be - bs : 0;
  const size_t m = ae > as ? ae - as : 0;
  VEMORA_CHECK(n == 0 || be <= before.size(), "gap reaches past the before list");
  VEMORA_CHECK(m == 0 || ae <= after.size(), "gap reaches past the after list");
  if (n == 0) {
    for (size_t j = as; j < ae; ++j)
      append(output, std::nullopt, index32(j), 0, 100, reason::kGapInserted);
    return;
  }
  if (m == 0) {
    for (size_t i = bs; i < be; ++i)
      append(output, index32(i), std::nullopt, 0, 100, reason::kGapDeleted);
    return;
  }
  uint64_t pairs;
  if (!__builtin_mul_overflow(uint64_t{n}, uint64_t{m}, &pairs) && pairs <= kEditDistanceLimit) {
    align_by_edit_distance(output, before, after, bs, n, as, m, scratch);
    return;
  }
  const size_t k = std::min(n, m);
  for (size_t t = 0; t < k; ++t)
    append(output, index32(bs + t), index32(as + t), 1, 25, reason::kPositional);
  for (size_t i = bs + k; i < be; ++i)
    append(output, index32(i), std::nullopt, 1, 25, reason::kPositionalDeleted);
  for (size_t j = as + k; j < ae; ++j)
    append(output, std::nullopt, index32(j), 1, 25, reason::kPositionalInserted);
}

std::string_view alignment_reason_text(uint8_t reason_code, bool row_axis) {
  using namespace alignment_text;
  if (reason_code < 1 || reason_code > std::size(kRowReasonTexts)) return kDefaultReasonText;
  return row_axis ? kRowReasonTexts[reason_code - 1] : kColumnReasonTexts[reason_code - 1];
}

AlignmentList alignment_entries(std::span<const AlignmentRow> rows, bool row_axis) {
  AlignmentList entries;
  for (const AlignmentRow& row : rows) {
    entries.push_back(AlignmentEntry{alignment_reason_text(row.reason, row_axis), row.before,
                                     row.after, static_cast<double>(row.confidence) / 100.0,
                                     row.fallback == 1});
  }
  return entries;
}

}  // namespace vemora
