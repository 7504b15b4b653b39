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
  std::string_view sheet_text(uint32_t sheet) const { return sheets_.text(sheet); }
  uint32_t intern_in_sheet(uint32_t sheet, std::string_view address) {
    return intern_parts(sheet, addresses_.intern(address));
  }

  std::string_view sheet(uint32_t id) const { return sheets_.text(parts_[id].sheet); }
  std::string_view address(uint32_t id) const { return addresses_.text(parts_[id].address); }
  std::string text(uint32_t id) const;
  size_t size() const { return parts_.size(); }

  // Whether the text of id `a` comes before the text of id `b` in byte order.
  bool less(uint32_t a, uint32_t b) const;

 private:
  struct Parts {
    uint32_t sheet;
    uint32_t address;
  };
  uint32_t intern_parts(uint32_t sheet, uint32_t address);
  std::optional<uint32_t> find_parts(uint32_t sheet, uint32_t address) const;
  void grow();

  TextPool sheets_;
  TextPool addresses_;
  std::vector<Parts> parts_;
  std::vector<uint32_t> slots_;  // id + 1; 0 is an empty slot
};

// Compares "{sheet_a}!{address_a}" with "{sheet_b}!{address_b}" by bytes (<0, 0, >0)
// without joining them when the sheets differ before either ends.
int compare_id_texts(std::string_view sheet_a, std::string_view address_a,
                     std::string_view sheet_b, std::string_view address_b);

}  // namespace vemora
