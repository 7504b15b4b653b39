/*
 * Checks the store that turns sheet and address pairs into numeric ids, with plain joined strings
 * as the model. The first test fills a fresh store each round by two routes, then compares all
 * pairs of ids with their texts. The second ties zero-based positions to the addresses they spell.
 */
#include "analysis/reference_ids.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace vemora {
namespace {

// Ids compare and order exactly as their whole texts, however they are held: sheet names
// that begin one another, with "!" or bytes below "!" after the common part, canonical
// and other addresses.
TEST(ReferenceIds, OrderAndIdentityFollowTheWholeText) {
  // Different pairs can join to one text: "S" with "x!A1" and "S!x" with "A1" both give "S!x!A1",
  // so they must share an id.
  const std::vector<std::string> sheets = {"S", "S 2", "S!x",          "S!",
                                           "",  "Sa",  "\xED\x95\x9C", "S\x1F"};
  const std::vector<std::string> addresses = {
      "A1", "A10",  "A2", "B1", "AA1",         "ZZZ9",        "AAAA1", "A01",
      "a1", "x!A1", "",   "1",  "A4294967295", "A4294967296", "!",     "B!C1"};
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    ReferenceIds ids;
    std::vector<std::pair<std::string, uint32_t>> made;
    for (int k = 0; k < 30; ++k) {
      const std::string& sheet = sheets[rng() % sheets.size()];
      const std::string& address = addresses[rng() % addresses.size()];
      uint32_t id = rng() % 2 == 0 || address.find('!') != std::string::npos
                        ? ids.intern(sheet, address)
                        : ids.intern_in_sheet(ids.intern_sheet(sheet), address);
      made.emplace_back(sheet + "!" + address, id);
      EXPECT_EQ(ids.text(id), sheet + "!" + address);
      EXPECT_EQ(ids.find(sheet, address), id);
    }
    // Each id also meets itself and its duplicates, where both orderings must answer false.
    for (const auto& [text_a, a] : made) {
      for (const auto& [text_b, b] : made) {
        SCOPED_TRACE(text_a + " vs " + text_b);
        ASSERT_EQ(a == b, text_a == text_b);
        ASSERT_EQ(ids.less(a, b), text_a < text_b);
        ASSERT_EQ(ids.key_less(ids.order_key(a), ids.order_key(b)), text_a < text_b);
      }
    }
  }
}

TEST(ReferenceIds, PositionsAreTheirCanonicalAddresses) {
  ReferenceIds ids;
  uint32_t sheet = ids.intern_sheet("S");
  EXPECT_EQ(ids.intern_position(sheet, 0, 0), ids.intern("S", "A1"));
  EXPECT_EQ(ids.intern_position(sheet, 9, 26), ids.intern("S", "AA10"));
  // Columns of one to three letters number 26 + 676 + 17576 = 18278, so index 18277 is the last of
  // them and 18278 needs a fourth letter.
  EXPECT_EQ(ids.intern_position(sheet, 0, 18277), ids.intern("S", "ZZZ1"));
  EXPECT_EQ(ids.text(ids.intern_position(sheet, 0, 18278)), "S!AAAA1");
  EXPECT_EQ(ids.text(ids.intern_position(sheet, 4294967294u, 0)), "S!A4294967295");
  // A lookup yields nothing for a new address on a known sheet, and for an unknown sheet.
  EXPECT_FALSE(ids.find("S", "B7").has_value());
  EXPECT_FALSE(ids.find("T", "A1").has_value());
}

}  // namespace
}  // namespace vemora
