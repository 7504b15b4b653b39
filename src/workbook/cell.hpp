// The records that the workbook package reader hands to the rest of the engine: one
// worksheet cell, the shared-string table and one sheet of the sheet list.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/fnv.hpp"
#include "workbook/translated_formula.hpp"

namespace vemora {

// Value type codes from a cell's "t" attribute.
enum : uint8_t {
  kValueTypeOther = 0,   // absent or any other text
  kValueTypeBool = 1,    // "b"
  kValueTypeNumber = 2,  // "n"
  kValueTypeShared = 3,  // "s"
  kValueTypeString = 4,  // "str" or "inlineStr"
  kValueTypeDate = 5,    // "d"
  kValueTypeError = 6,   // "e"
};

// The value type a code counts as when values are compared: a shared string and an inline
// or formula string with the same text hold the same value, so "s" counts as "str". Every
// other code is its own class (absent and "n" are told apart here; comparisons that treat
// them as one number type do so themselves).
inline uint8_t value_type_class(uint8_t code) {
  return code == kValueTypeString ? static_cast<uint8_t>(kValueTypeShared) : code;
}

// The shared-string entry of a cell whose value is not one.
inline constexpr uint32_t kNoSharedString = UINT32_MAX;

// One worksheet cell from the cell stream. Its texts are views: of the cell's own
// buffers, of an entry of the shared-string table the stream reads from (valid as long as
// that table), or of a translated shared formula that the cell keeps alive. Copies and
// moves of a cell stay valid on their own; a view taken from a cell is valid until the
// cell changes or goes, and one of a shared string as long as the table. A cell also tells
// where a borrowed text comes from (shared_string(), translated_formula()), so that
// comparisons of long texts can be remembered per source instead of repeated per cell.
class Cell {
 public:
  uint64_t value_hash = kFnvOffsetBasis;
  uint32_t row = 0;     // 0-based
  uint32_t column = 0;  // 0-based
  uint32_t style = 0;
  bool has_value = false;
  bool has_formula = false;
  uint8_t value_type = kValueTypeOther;

  std::string_view value() const {
    return value_borrowed_ ? value_view_ : std::string_view(value_);
  }
  // A translated formula's text is written on the first call (see TranslatedFormula).
  std::string_view formula() const {
    return translation_ ? translation_->text() : std::string_view(formula_);
  }
  // The FNV-1a hash of the formula followed by its formula attributes (the offset basis
  // for a cell without a formula); a translated formula's is made on the first call.
  uint64_t formula_hash() const { return translation_ ? translation_->hash() : formula_hash_; }
  void set_formula_hash(uint64_t hash) { formula_hash_ = hash; }
  // Appends the formula to `out` without keeping a translated formula's text.
  void append_formula(std::string& out) const {
    if (translation_) {
      translation_->append_text(out);
    } else {
      out.append(formula_);
    }
  }
  // Bytes of formula text the cell holds or keeps alive: for a translated formula, its
  // master's (the moved text is about as long, and written only on request).
  size_t formula_bytes() const {
    return translation_ ? translation_->master().text().size() : formula_.size();
  }
  std::string_view formula_attributes() const { return formula_attributes_; }

  // The shared-string entry the value is a view of, or kNoSharedString.
  uint32_t shared_string() const { return value_borrowed_ ? shared_string_ : kNoSharedString; }
  // The translated shared formula the formula is, or null.
  const TranslatedFormula* translated_formula() const { return translation_.get(); }

  // Texts held by the cell itself (hashes are left to the caller).
  void set_value(std::string_view text) { value_buffer().assign(text); }
  void set_formula(std::string_view text) { formula_buffer().assign(text); }
  void set_formula_attributes(std::string_view text) { formula_attributes_.assign(text); }
  // The cell's own value or formula buffer, emptied, for the caller to fill; the text is
  // then the buffer's.
  std::string& value_buffer() {
    value_borrowed_ = false;
    value_view_ = {};
    value_.clear();
    return value_;
  }
  std::string& formula_buffer() {
    if (translation_) translation_.reset();
    formula_.clear();
    return formula_;
  }
  // The value as entry `entry` of a shared-string table whose text is `text`: borrowed, not
  // copied; the table must outlive every use of the view.
  void borrow_shared_string(uint32_t entry, std::string_view text) {
    value_.clear();
    value_view_ = text;
    shared_string_ = entry;
    value_borrowed_ = true;
  }
  // The formula as `translation`, kept alive by the cell; so is its hash.
  void show_translation(std::shared_ptr<const TranslatedFormula> translation) {
    formula_.clear();
    translation_ = std::move(translation);
  }
  // All three texts empty, buffers kept.
  void clear_texts() {
    value_buffer();
    formula_buffer();
    formula_attributes_.clear();
  }
  // Gives back the memory of the cell's own buffers.
  void release_buffers() {
    clear_texts();
    std::string().swap(value_);
    std::string().swap(formula_);
    std::string().swap(formula_attributes_);
  }
  // Heap bytes the cell's own buffers hold, slack included.
  size_t buffer_capacity() const {
    return value_.capacity() + formula_.capacity() + formula_attributes_.capacity();
  }

 private:
  std::string value_;
  std::string formula_;
  std::string formula_attributes_;
  std::string_view value_view_;
  std::shared_ptr<const TranslatedFormula> translation_;
  uint64_t formula_hash_ = kFnvOffsetBasis;
  uint32_t shared_string_ = kNoSharedString;
  bool value_borrowed_ = false;
};

// The bytes of text a cell holds or keeps alive: its own texts and a translated formula
// it shows (which it may be the last to hold), counted as its master's text. A shared
// string borrowed from the table counts nothing: the table holds it however many cells
// show it.
inline size_t cell_payload_bytes(const Cell& cell) {
  size_t bytes = cell.formula_attributes().size() + cell.formula_bytes();
  if (cell.shared_string() == kNoSharedString) bytes += cell.value().size();
  return bytes;
}

// One entry of the shared-string table: its text and the FNV-1a hash of the bytes
// collected for it (the text may differ from them where invalid UTF-8 was replaced).
struct SharedString {
  std::string_view text;
  uint64_t hash = kFnvOffsetBasis;
};

// The shared-string table. Tables of millions of entries are common and hostile ones can
// hold tens of millions of empty entries, so every text lives in one arena and an empty
// entry costs a bit: an entry with a text or a hash other than that of no bytes takes its
// 8-byte hash and its text in the arena and its start in `starts_`; a bit per entry tells
// which entries have one, and a count per 64 entries finds their place in `starts_`.
// Views returned by operator[] stay valid until the table is changed or dropped.
class SharedStringTable {
 public:
  SharedStringTable() = default;
  // `count` empty entries.
  explicit SharedStringTable(size_t count) { push_back_empty(count); }
  SharedStringTable(std::initializer_list<SharedString> entries) {
    for (const SharedString& entry : entries) push_back(entry.text, entry.hash);
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  SharedString operator[](size_t index) const {
    uint64_t bits = stored_[index >> 6];
    uint64_t bit = uint64_t{1} << (index & 63);
    if ((bits & bit) == 0) return SharedString{};
    size_t k = stored_before_[index >> 6] + static_cast<size_t>(std::popcount(bits & (bit - 1)));
    size_t begin = starts_[k];
    size_t end = k + 1 < starts_.size() ? starts_[k + 1] : arena_.size();
    uint64_t hash;
    std::memcpy(&hash, arena_.data() + begin, sizeof hash);
    begin += sizeof hash;
    return SharedString{std::string_view(arena_.data() + begin, end - begin), hash};
  }
  SharedString back() const { return (*this)[size() - 1]; }

  void push_back(std::string_view text, uint64_t hash);
  // Appends `count` entries with the empty text and the hash of no bytes, as that many
  // push_back({}, kFnvOffsetBasis) would, without a step per entry.
  void push_back_empty(size_t count);
  // Gives back the slack left by growth once the table is complete.
  void shrink_to_fit();
  // Bytes held on the heap, slack included.
  size_t memory_usage() const {
    return arena_.capacity() + starts_.capacity() * sizeof(uint64_t) +
           stored_.capacity() * sizeof(uint64_t) + stored_before_.capacity() * sizeof(uint64_t);
  }

 private:
  std::string arena_;
  std::vector<uint64_t> starts_;         // arena start of each entry stored there, in order
  std::vector<uint64_t> stored_;         // bit i % 64 of word i / 64: entry i is stored
  std::vector<uint64_t> stored_before_;  // per word: entries stored before its first entry
  size_t size_ = 0;
};

// One sheet of the workbook, in workbook order.
struct SheetEntry {
  std::string name;
  std::string path;  // package path of the sheet's part, e.g. "xl/worksheets/sheet1.xml"
};

}  // namespace vemora
