#include "testing/same_document.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vemora::testing {
namespace {

constexpr size_t kNone = static_cast<size_t>(-1);
constexpr size_t kShownBytes = 2000;  // a longer record is cut with a note

// One open array or object on the way to a byte of a document.
struct Frame {
  bool array = false;
  bool awaiting_key = false;    // object: before the current member's colon
  size_t member_start = kNone;  // object: where the current member's key starts
  size_t value_start = kNone;   // the current element's (array) or member value's start
  size_t index = 0;             // array: the current element's index
  std::string key;              // object: the current member's key, as written
};

struct Nesting {
  std::vector<Frame> frames;  // outermost first
  size_t line = 1;            // counted by line breaks outside any array or object
  size_t line_start = 0;
};

// Steps through the inside of a JSON string one byte at a time.
struct StringState {
  bool in_string = false;
  bool escaped = false;

  // Whether `c` belongs to a string that is open (its closing quote included); in_string
  // turns false at that quote.
  bool takes(char c) {
    if (!in_string) return false;
    if (escaped) {
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '"') {
      in_string = false;
    }
    return true;
  }
};

// The nesting in force just before text[end].
Nesting nesting_before(std::string_view text, size_t end) {
  Nesting n;
  StringState str;
  size_t string_start = 0;
  auto value_begins = [&n](size_t at) {
    if (n.frames.empty()) return;
    Frame& top = n.frames.back();
    if (top.value_start == kNone && (top.array || !top.awaiting_key)) top.value_start = at;
  };
  for (size_t i = 0; i < end; ++i) {
    char c = text[i];
    if (str.takes(c)) {
      if (!str.in_string) {
        if (!n.frames.empty() && !n.frames.back().array && n.frames.back().awaiting_key) {
          n.frames.back().key = std::string(text.substr(string_start + 1, i - string_start - 1));
        }
      }
      continue;
    }
    switch (c) {
      case '"':
        str.in_string = true;
        string_start = i;
        if (!n.frames.empty() && !n.frames.back().array && n.frames.back().awaiting_key) {
          n.frames.back().member_start = i;
        } else {
          value_begins(i);
        }
        break;
      case '{':
      case '[':
        value_begins(i);
        n.frames.emplace_back();
        n.frames.back().array = c == '[';
        n.frames.back().awaiting_key = c == '{';
        break;
      case '}':
      case ']':
        if (!n.frames.empty()) n.frames.pop_back();
        break;
      case ':':
        if (!n.frames.empty() && !n.frames.back().array) n.frames.back().awaiting_key = false;
        break;
      case ',':
        if (!n.frames.empty()) {
          Frame& top = n.frames.back();
          top.value_start = kNone;
          if (top.array) {
            ++top.index;
          } else {
            top.awaiting_key = true;
            top.member_start = kNone;
            top.key.clear();
          }
        }
        break;
      case '\n':
        if (n.frames.empty()) {
          ++n.line;
          n.line_start = i + 1;
        }
        break;
      case ' ':
      case '\t':
      case '\r':
        break;
      default:
        value_begins(i);
        break;
    }
  }
  return n;
}

// Where the value (or "key":value member) starting at `start` ends: at the first comma,
// closing bracket or line break outside it, or at the end of the text.
size_t value_end(std::string_view text, size_t start) {
  int depth = 0;
  StringState str;
  for (size_t i = start; i < text.size(); ++i) {
    char c = text[i];
    if (str.takes(c)) continue;
    if (depth == 0 && (c == ',' || c == ']' || c == '}' || c == '\n')) return i;
    if (c == '"') {
      str.in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return text.size();
}

// The path of the first `depth` frames, as in changes[3].after.
std::string path_of(const Nesting& n, size_t depth) {
  std::string path;
  for (size_t i = 0; i < depth && i < n.frames.size(); ++i) {
    const Frame& f = n.frames[i];
    if (f.array) {
      path += "[" + std::to_string(f.index) + "]";
    } else if (f.member_start != kNone) {
      if (!path.empty()) path += '.';
      path += f.key;
    }
  }
  return path;
}

std::string shown(std::string_view record) {
  if (record.size() <= kShownBytes) return std::string(record);
  return std::string(record.substr(0, kShownBytes)) + "... (" +
         std::to_string(record.size() - kShownBytes) + " more bytes)";
}

}  // namespace

std::string describe_document_difference(std::string_view actual, std::string_view expected) {
  if (actual == expected) return "";
  size_t common = std::min(actual.size(), expected.size());
  size_t at = static_cast<size_t>(
      std::mismatch(actual.begin(), actual.begin() + static_cast<std::ptrdiff_t>(common),
                    expected.begin())
          .first -
      actual.begin());
  // The bytes before `at` are the same in both, so is the nesting there.
  Nesting n = nesting_before(expected, at);

  // Candidate records from the innermost array element outwards, then the top-level
  // member; the first one that differs between the two is the one shown. (A record that
  // reads the same on both sides ends right where the difference starts, as when one side
  // has an element more.)
  struct Candidate {
    size_t start;
    size_t depth;  // frames named by its path
  };
  std::vector<Candidate> candidates;
  for (size_t i = n.frames.size(); i-- > 0;) {
    const Frame& f = n.frames[i];
    if (f.array) candidates.push_back({f.value_start == kNone ? at : f.value_start, i + 1});
  }
  if (!n.frames.empty() && !n.frames[0].array && n.frames[0].member_start != kNone) {
    candidates.push_back({n.frames[0].member_start, 1});
  }
  candidates.push_back({n.line_start, 0});

  std::string where = path_of(n, n.frames.size());
  std::string heading = "documents differ" + (where.empty() ? "" : " at " + where) + " (byte " +
                        std::to_string(at - n.line_start) + " of line " + std::to_string(n.line) +
                        ")";
  if (at == common) {
    heading += "; actual has " + std::to_string(actual.size()) + " bytes, expected " +
               std::to_string(expected.size());
  }
  for (const Candidate& c : candidates) {
    std::string_view a = actual.substr(c.start, value_end(actual, c.start) - c.start);
    std::string_view e = expected.substr(c.start, value_end(expected, c.start) - c.start);
    if (a == e && c.depth > 0) continue;
    std::string name = c.depth == 0 ? "line " + std::to_string(n.line) : path_of(n, c.depth);
    // A line whose records read the same differs in what follows it.
    if (a == e) {
      a = actual.substr(c.start);
      e = expected.substr(c.start);
      name += " onwards";
    }
    return heading + "; record " + name + ":\n  actual:   " + shown(a) +
           "\n  expected: " + shown(e);
  }
  return heading;
}

::testing::AssertionResult same_document(const char* actual_expression,
                                         const char* expected_expression, std::string_view actual,
                                         std::string_view expected) {
  std::string difference = describe_document_difference(actual, expected);
  if (difference.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << actual_expression << " and " << expected_expression << ": " << difference;
}

::testing::AssertionResult same_document(const char* actual_expression,
                                         const char* expected_expression,
                                         const std::vector<std::string>& actual,
                                         const std::vector<std::string>& expected) {
  auto joined = [](const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  };
  return same_document(actual_expression, expected_expression, joined(actual), joined(expected));
}

}  // namespace vemora::testing
