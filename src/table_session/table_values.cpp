/*
 * Judges whether two cell texts are equal, differ only in how they are written, or have changed.
 * compare_values goes from byte equality through tolerances and folding to normalize_value, and
 * the first test that succeeds decides. normalize_value trims, then tries the number form and the
 * date form, and falls back to the trimmed text. parse_number reads numbers from that same
 * canonical form, so grouping and signs are handled in one place. The compiled patterns are the
 * only shared state, each built on first use.
 */
#include "table_session/table_values.hpp"

#include <re2/re2.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "support/check.hpp"
#include "support/session_protocol.hpp"
#include "support/unicode_case.hpp"
#include "support/utf8.hpp"

namespace vemora {

namespace {

// The White_Space characters, as a class for the patterns below.
#define VEMORA_WHITE_SPACE_CLASS                                                             \
  "[\\t\\n\\x0B\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}" \
  "\\x{205F}\\x{3000}]"

// The pattern is left allocated for the life of the process, because the callers keep a static
// reference to it. Such statics are initialized once even when several threads arrive together.
const RE2& compiled(const char* pattern) {
  RE2::Options options;
  options.set_log_errors(false);
  auto* re = new RE2(pattern, options);
  VEMORA_CHECK(re->ok(), "a fixed table value pattern compiles");
  return *re;
}

// Numbers with optional thousands grouping; `\p{Nd}` is any decimal digit.
const RE2& grouped_number_pattern() {
  // Grouping must be regular: "1,234,567" matches but "12,34" does not. A point needs digits on
  // both sides, so ".5" and "5." stay plain text.
  static const RE2& re = compiled("[+-]?(?:\\p{Nd}{1,3}(?:,\\p{Nd}{3})+|\\p{Nd}+)(?:\\.\\p{Nd}+)?");
  return re;
}

const RE2& date_pattern() {
  // The two separators are matched independently, so "2024-1/5" is read as a date too. White space
  // is allowed only after the Korean year and month markers.
  static const RE2& re =
      compiled("(\\p{Nd}{4})(?:-|/|년" VEMORA_WHITE_SPACE_CLASS
               "*)(\\p{Nd}{1,2})(?:-|/|월" VEMORA_WHITE_SPACE_CLASS "*)(\\p{Nd}{1,2})(?:일)?");
  return re;
}

const RE2& plain_number_pattern() {
  static const RE2& re = compiled("[+-]?\\p{Nd}+(?:\\.\\p{Nd}+)?");
  return re;
}

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

bool all_ascii_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), is_ascii_digit);
}

// A text can match the number and date patterns only if it starts with a sign or a digit
// (an ASCII digit, or a non-ASCII byte that may start another decimal digit).
bool may_be_number_or_date(std::string_view t) {
  // Reads the first byte, so the caller must have ruled out an empty text.
  auto c = static_cast<unsigned char>(t[0]);
  return c == '+' || c == '-' || is_ascii_digit(static_cast<char>(c)) || c >= 0x80;
}

// Expects a text that matched the grouped number pattern, and works on its characters so that no
// digit is lost to rounding. "-0,012.500" loses its sign and comma to give "0012.500", then its
// outer zeros to give "12.5", and ends as "-12.5".
std::string number_form(std::string_view t) {
  size_t start = 0;
  while (start < t.size() && (t[start] == '+' || t[start] == '-')) ++start;
  std::string rest;
  rest.reserve(t.size() - start);
  for (size_t i = start; i < t.size(); ++i) {
    if (t[i] != ',') rest.push_back(t[i]);
  }
  std::string_view r(rest);
  size_t point = r.find('.');
  std::string_view integer = r.substr(0, point);
  std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : r.substr(point + 1);
  while (!integer.empty() && integer.front() == '0') integer.remove_prefix(1);
  // Keeps one digit before the point: "0.50" becomes "0.5" and "000" becomes "0".
  if (integer.empty()) integer = "0";
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  std::string body(integer);
  if (!fraction.empty()) {
    body.push_back('.');
    body.append(fraction);
  }
  // A negative zero drops its sign, so "-0.00" and "0" share one form.
  if (t[0] == '-' && body != "0") return "-" + body;
  return body;
}

bool is_leap_year(int32_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must be 1 to 12, since it indexes the table; date_form tests that range before it calls
// this.
uint32_t month_length(int32_t year, uint32_t month) {
  static constexpr uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap_year(year)) return 29;
  return kDays[month - 1];
}

// The date form of `t`, or nothing when it does not match or is not a valid date.
std::optional<std::string> date_form(std::string_view t) {
  re2::StringPiece y, m, d;
  if (!RE2::FullMatch(re2::StringPiece(t.data(), t.size()), date_pattern(), &y, &m, &d))
    return std::nullopt;
  std::string_view ys(y.data(), y.size()), ms(m.data(), m.size()), ds(d.data(), d.size());
  // The pattern also admits decimal digits of other scripts, which from_chars cannot read; such a
  // text is not treated as a date.
  if (!all_ascii_digits(ys) || !all_ascii_digits(ms) || !all_ascii_digits(ds)) return std::nullopt;
  int32_t year = 0;
  uint32_t month = 0, day = 0;
  std::from_chars(ys.data(), ys.data() + ys.size(), year);
  std::from_chars(ms.data(), ms.data() + ms.size(), month);
  std::from_chars(ds.data(), ds.data() + ds.size(), day);
  // A date that does not exist, such as 2023-2-29, is refused here and stays ordinary text.
  if (month < 1 || month > 12 || day < 1 || day > month_length(year, month)) return std::nullopt;
  char buffer[32];
  int n = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", year, month, day);
  return std::string(buffer, static_cast<size_t>(n));
}

// A plain decimal number text, rounded correctly; an overflow gives an infinity and an
// underflow zero or a subnormal, as the standard conversion does.
std::optional<double> to_double(std::string_view n) {
  // from_chars accepts a leading minus but no plus, so a plus is stepped over.
  const char* first = n.data() + (n[0] == '+' ? 1 : 0);
  const char* last = n.data() + n.size();
  double value = 0.0;
  auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::fixed);
  // from_chars leaves `value` untouched when the result is out of range, so strtod supplies it.
  // The copy gives strtod the terminating null it needs.
  if (ec == std::errc::result_out_of_range) {
    std::string copy(first, last);
    return std::strtod(copy.c_str(), nullptr);
  }
  // Digits of other scripts pass the pattern but stop the conversion early, so the text counts as
  // holding no number.
  if (ec != std::errc() || ptr != last) return std::nullopt;
  return value;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  return trim_unicode_white_space(text);
}

std::string normalize_for_compare(std::string_view text, bool ignore_case, bool ignore_whitespace) {
  std::string out = ignore_whitespace ? remove_white_space(text) : std::string(text);
  if (ignore_case) out = lower_case(out);
  return out;
}

std::string normalize_value(std::string_view text) {
  std::string_view t = trim_white_space(text);
  if (t.empty()) return {};
  if (!may_be_number_or_date(t)) return std::string(t);
  re2::StringPiece piece(t.data(), t.size());
  // A date needs a separator that the number pattern does not allow, so no text matches both and
  // the order of the two tests does not affect the result.
  if (RE2::FullMatch(piece, grouped_number_pattern())) return number_form(t);
  if (std::optional<std::string> date = date_form(t)) return std::move(*date);
  return std::string(t);
}

std::optional<double> parse_number(std::string_view text) {
  std::string n = normalize_value(text);
  // A canonical date such as "2024-01-05" fails this pattern, so dates are never compared by
  // tolerance.
  if (n.empty() || !RE2::FullMatch(re2::StringPiece(n.data(), n.size()), plain_number_pattern()))
    return std::nullopt;
  return to_double(n);
}

ValueVerdict compare_values(std::string_view before, std::string_view after,
                            const ValueRules& rules) {
  if (before == after) return ValueVerdict::equal;
  double absolute = rules.absolute_tolerance.value_or(0.0);
  double relative = rules.relative_tolerance.value_or(0.0);
  if (absolute > 0.0 || relative > 0.0) {
    std::optional<double> a = parse_number(before);
    std::optional<double> b = parse_number(after);
    if (a && b) {
      double magnitude = std::max(std::fabs(*a), std::fabs(*b));
      double scaled = relative * magnitude;
      // A product that is not a number (0 times an infinity) does not raise the bound.
      double tolerance = std::isnan(scaled) ? absolute : std::max(absolute, scaled);
      double difference = std::fabs(*a - *b);
      // Two infinities of the same sign differ by a NaN, which fails this test. They fall through
      // to the text tests, as do numbers too far apart.
      if (difference <= tolerance) return ValueVerdict::equal;
    }
  }
  bool ignore_case = rules.ignore_case.value_or(false);
  bool ignore_whitespace = rules.ignore_whitespace.value_or(false);
  if (ignore_case || ignore_whitespace) {
    if (normalize_for_compare(before, ignore_case, ignore_whitespace) ==
        normalize_for_compare(after, ignore_case, ignore_whitespace))
      return ValueVerdict::equal;
  }
  // Without tolerances, "1,000" and "1000" end here as formatted; with one above 0 they were
  // already equal by number.
  if (normalize_value(before) == normalize_value(after)) return ValueVerdict::formatted;
  return ValueVerdict::changed;
}

}  // namespace vemora
