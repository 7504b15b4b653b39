#include "workbook/whole_string_reader.hpp"

#include <cstring>
#include <string_view>
#include <utility>

#include "support/byte_scan.hpp"
#include "support/fnv.hpp"
#include "support/utf8.hpp"

namespace vemora {

namespace {

// Whether [p, e) begins with the literal `prefix` (its length known when compiling).
template <size_t N>
inline bool starts_with(const char* p, const char* e, const char (&prefix)[N]) {
  constexpr size_t n = N - 1;
  return static_cast<size_t>(e - p) >= n && std::memcmp(p, prefix, n) == 0;
}

// An empty entry [entry, end) was found: counts it and every copy of it that follows
// directly, byte for byte, and returns the end of the last one. Bytes that repeat the
// entry are the same entry again, so a long run of them is compared, not parsed.
inline const char* repeat_empty(const char* entry, const char* end, const char* e,
                                size_t& empties) {
  const size_t length = static_cast<size_t>(end - entry);
  const size_t same = common_prefix(entry, end, static_cast<size_t>(e - end));
  const size_t copies = same / length;
  empties += 1 + copies;
  return end + copies * length;
}

}  // namespace

size_t take_plain_entries(xml::Reader& reader, SharedStringTable& table, std::string& scratch) {
  std::string_view buffered = reader.buffered();
  const char* begin = buffered.data();
  const char* e = begin + buffered.size();
  // The nesting is the same before every entry: an entry opens "si", or "si" and "t".
  const bool can_open_si = reader.can_open(1, 2);
  const bool can_open_t = reader.can_open(2, 3);
  const char* p = begin;  // just past the last entry taken
  size_t taken = 0;
  // Empty entries taken but not yet appended: a part may hold millions in a row.
  size_t empties = 0;
  for (;;) {
    // Blanks between entries are text outside them, which the events ignore.
    const char* q = p;
    while (q < e && is_blank(*q)) ++q;
    if (e - q < 5 || q[0] != '<' || q[1] != 's' || q[2] != 'i') break;
    if (q[3] == '/' && q[4] == '>') {
      p = repeat_empty(q, q + 5, e, empties);
      continue;
    }
    if (q[3] != '>' || !can_open_si) break;
    if (starts_with(q + 4, e, "</si>")) {
      p = repeat_empty(q, q + 9, e, empties);
      continue;
    }
    q += 4;
    if (!can_open_t) break;
    if (starts_with(q, e, "<t>")) {
      q += 3;
    } else if (starts_with(q, e, "<t xml:space=\"preserve\">")) {
      q += 24;
    } else {
      break;
    }
    // Text without references up to the end tags; NUL never reaches the buffered bytes.
    const char* text_end = find_any(q, e, '<', '&', '&');
    if (!starts_with(text_end, e, "</t></si>")) break;
    std::string_view text(q, static_cast<size_t>(text_end - q));
    scratch.clear();
    append_utf8_lossy(scratch, text);
    taken += empties;
    table.push_back_empty(std::exchange(empties, 0));
    table.push_back(scratch, fnv1a(text));
    ++taken;
    p = text_end + 9;
  }
  taken += empties;
  table.push_back_empty(empties);
  if (p != begin) reader.consume(static_cast<size_t>(p - begin));
  return taken;
}

}  // namespace vemora
