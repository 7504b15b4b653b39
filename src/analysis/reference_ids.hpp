// Reference ids of the formula analysis ("{sheet}!{address}", compared as bytes), each
// held once and numbered. An id is kept as its sheet name and its address, split at the
// last "!", so that a sheet name is stored once however many cells of a range name it;
// equal ids therefore have equal parts, and ids order as their whole texts do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vemora {

// Texts held once, numbered in order of first use.
class TextPool {
 public:
  uint32_t intern(std::string_view text);
  std::optional<uint32_t> find(std::string_view text) const;
  std::string_view text(uint32_t number) const {
    const Span& s = spans_[number];
    return std::string_view(bytes_.data() + s.offset, s.length);
  }
  size_t size() const { return spans_.size(); }

 private:
  struct Span {
    size_t offset;
    size_t length;
    size_t hash;
  };
  void grow();
  size_t slot_of(std::string_view text, size_t hash) const;

  std::string bytes_;
  std::vector<Span> spans_;
  std::vector<uint32_t> slots_;  // number + 1; 0 is an empty slot
};

class ReferenceIds {
 public:
  // The id of `sheet` "!" `address`; the text is split anew at its last "!" when the
  // address holds one.
  uint32_t intern(std::string_view sheet, std::string_view address);
  std::optional<uint32_t> find(std::string_view sheet, std::string_view address) const;

  // The number of a sheet name, and the id of an address without "!" on that sheet: the
  // fast form for the references of a formula.
  uint32_t intern_sheet(std::string_view sheet) { return sheets_.intern(sheet); }
  uint32_t intern_in_sheet(uint32_t sheet, std::string_view address);
  // The id of the canonical address of a 0-based position on that sheet.
  uint32_t intern_position(uint32_t sheet, uint32_t row, uint32_t column);

  std::string_view sheet(uint32_t id) const { return sheets_.text(parts_[id].sheet); }
  std::string address(uint32_t id) const;
  std::string text(uint32_t id) const;
  size_t size() const { return parts_.size(); }
  void reserve(size_t ids) { parts_.reserve(ids); }

  // Whether the text of id `a` comes before the text of id `b` in byte order.
  bool less(uint32_t a, uint32_t b) const;

  // The same order from keys computed once per id: two ids of one sheet held as
  // positions compare as two pairs of integers.
  struct OrderKey {
    uint32_t id;
    uint32_t sheet;
    bool position;
    uint64_t high;  // the address text, zero-padded to 16 bytes, read big-endian
    uint64_t low;
  };
  OrderKey order_key(uint32_t id) const;
  bool key_less(const OrderKey& a, const OrderKey& b) const {
    if (a.sheet == b.sheet && a.position && b.position) {
      return a.high != b.high ? a.high < b.high : a.low < b.low;
    }
    return a.id != b.id && less(a.id, b.id);
  }

 private:
  // An address is held as a position when it is written canonically (one to three
  // capital letters and a row without leading zeros), else as a text of addresses_.
  static constexpr uint64_t kPosition = uint64_t{1} << 63;
  struct Parts {
    uint32_t sheet;
    uint64_t address;
  };
  static std::optional<uint64_t> position_key(std::string_view address);
  // Writes the address of `key` at `out` (room for 24 bytes); its length.
  size_t write_address(uint64_t key, char* out) const;
  uint32_t intern_parts(uint32_t sheet, uint64_t address);
  std::optional<uint32_t> find_parts(uint32_t sheet, uint64_t address) const;
  uint64_t address_key(std::string_view address);
  void grow();

  TextPool sheets_;
  TextPool addresses_;
  struct Slot {
    uint64_t address;
    uint32_t sheet;
    uint32_t id;  // id + 1; 0 is an empty slot
  };
  std::vector<Parts> parts_;
  std::vector<Slot> slots_;
};

// Compares "{sheet_a}!{address_a}" with "{sheet_b}!{address_b}" by bytes (<0, 0, >0)
// without joining them when the sheets differ before either ends.
int compare_id_texts(std::string_view sheet_a, std::string_view address_a, std::string_view sheet_b,
                     std::string_view address_b);

}  // namespace vemora
