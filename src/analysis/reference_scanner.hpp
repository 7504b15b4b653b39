// Finds the cell references of a formula for the dependency analysis: an optional sheet
// prefix (a quoted name with doubled quotes, or an unquoted name of letters, marks,
// numbers, "_" and "."), then "$"?, one to three letters of either case, "$"? and digits.
// There is no word boundary and string literals are not skipped, so "LOG10" and a quoted
// "B2" are references too.
//
// The pattern is the definition; the scanner below is a hand-written equivalent that keeps
// the whole walk over a formula linear (a search per match with the pattern can read the
// rest of a long name again for every match inside it). Its character classes come from
// the pattern's own engine, so both agree on every code point.
#pragma once

#include <cstddef>
#include <string_view>

namespace re2 {
class RE2;
}

namespace vemora {

// The reference pattern, compiled once per process and shared read-only:
//   (?i)(?:(?:'(?:[^']|'')+'|[\p{L}_][\p{L}\p{M}\p{N}_.]*)!)?\$?[A-Z]{1,3}\$?\p{Nd}+
// Case-insensitive matching also lets the letters match U+017F and U+212A.
const re2::RE2& analysis_reference_pattern();

struct ReferenceMatch {
  size_t begin = 0;
  size_t end = 0;
};

// All non-overlapping leftmost-first matches of the pattern in `text`, left to right.
// Text that is not UTF-8 goes through the compiled pattern.
class ReferenceScanner {
 public:
  explicit ReferenceScanner(std::string_view text);
  // The next match; false when there is none.
  bool next(ReferenceMatch& match);

 private:
  size_t match_at(size_t p);
  size_t match_cell(size_t p) const;
  size_t match_quoted(size_t p);
  size_t match_unquoted(size_t p);
  size_t body_stop(size_t i);
  size_t quote_run_end(size_t q);
  size_t next_odd_run_stop(size_t x);

  std::string_view text_;
  size_t pos_ = 0;
  bool utf8_ = true;
  // Caches that keep repeated attempts inside one name or one run of quotes linear.
  size_t name_from_ = 1, name_end_ = 0;      // name characters run from name_from_ to name_end_
  size_t quotes_from_ = 1, quotes_end_ = 0;  // quotes run from quotes_from_ to quotes_end_
  size_t odd_from_ = 1, odd_start_ = 0, odd_stop_ = 0;  // next_odd_run_stop for x in [from, start]
};

// The same matches through the compiled pattern, for tests: the next match at or after
// `from`, false when there is none.
bool next_reference_match_by_pattern(std::string_view text, size_t from, ReferenceMatch& match);

}  // namespace vemora
