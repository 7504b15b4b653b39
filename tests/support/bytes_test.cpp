/*
 * Checks that the little-endian append, store and read helpers agree on one byte layout, and that
 * appending works on strings and byte vectors alike.
 */
#include "support/bytes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vemora {
namespace {

// Every width written low byte first, appended and stored, and read back.
TEST(Bytes, LittleEndianWritersPutTheLowByteFirst) {
  // The leading byte puts the fields at offsets 1, 3 and 7, so none is aligned to its own width.
  std::string out = "x";
  append_le16(out, 0xA1B2);
  append_le32(out, 0x01020384);
  append_le64(out, 0x8877665544332211ull);
  EXPECT_EQ(out, std::string("x\xB2\xA1\x84\x03\x02\x01\x11\x22\x33\x44\x55\x66\x77\x88", 15));
  EXPECT_EQ(u16_at(out, 1), 0xA1B2);
  EXPECT_EQ(u32_at(out, 3), 0x01020384u);
  EXPECT_EQ(u64_at(out, 7), 0x8877665544332211ull);

  // The dashes at bytes 0 and 15 must survive, showing that no store writes outside its field.
  std::string stored(16, '-');
  store_le16(stored.data() + 1, 0xA1B2);
  store_le32(stored.data() + 3, 0x01020384);
  store_le64(stored.data() + 7, 0x8877665544332211ull);
  EXPECT_EQ(stored, std::string("-\xB2\xA1\x84\x03\x02\x01\x11\x22\x33\x44\x55\x66\x77\x88-", 16));

  std::vector<uint8_t> frame;
  append_le32(frame, 0xFFFFFFFE);
  EXPECT_EQ(frame, (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF}));
}

}  // namespace
}  // namespace vemora
