/*
 * Checks how a workbook's shared string part is parsed into an indexed table of texts and hashes.
 * Small item snippets are wrapped in a complete XML document, parsed from memory and compared
 * entry by entry, and the table is also filled directly to test how it stores empty entries. One
 * test reads the same bytes in two modes with several buffer sizes and demands equal outcomes,
 * errors included. The last goes through a zip package to check which part name is looked up.
 */
#include "workbook/shared_strings.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <random>

#include "support/byte_stream.hpp"
#include "support/fnv.hpp"
#include "testing/assert_ok.hpp"
#include "testing/package_builder.hpp"
#include "testing/shared_strings_outcome.hpp"

namespace vemora {
namespace {

std::string sst(const std::string& items) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" +
         items + "</sst>";
}

// The stream is local and ends with this call, so the table handed back must not depend on it.
Result<SharedStringTable> parse(const std::string& xml_text) {
  MemoryStream stream(xml_text);
  return parse_shared_strings(stream);
}

TEST(SharedStrings, CollectsTextOfEachEntry) {
  struct Case {
    std::string label;
    std::string si;        // one or more items
    std::string expected;  // the text of the last entry
    std::string hashed;    // the bytes its hash covers
  };
  // Text is taken from a "t" directly under "si" or under a run "r": of the loose text, A, B, run
  // and C in one case, only "AC" remains. The hash covers the bytes after references are decoded
  // but before invalid UTF-8 is replaced, so an escaped ampersand hashes as a plain one, while the
  // byte 0xFF is hashed raw although the text shows U+FFFD.
  const Case cases[] = {
      {"plain", "<si><t>hello</t></si>", "hello", "hello"},
      {"reference", "<si><t>a&amp;b</t></si>", "a&b", "a&b"},
      {"character references", "<si><t>&#65;&#x41;&#x1F600;</t></si>", "AA\xF0\x9F\x98\x80",
       "AA\xF0\x9F\x98\x80"},
      {"unknown names stay literal", "<si><t>&nbsp;&AMP;&;</t></si>", "&nbsp;&AMP;&;",
       "&nbsp;&AMP;&;"},
      // Phonetic runs are reading hints, not text; white space between elements is
      // indentation. Line ends inside a "t" stay as written.
      {"runs and phonetic runs",
       "<si><r><rPr><b/></rPr><t>A</t></r><r><t>B</t></r><rPh><t>C</t></rPh></si>", "AB", "AB"},
      {"phonetic runs with their properties",
       "<si><t>\xE8\xAA\xB2\xE3\x81\x8D\xE3\x81\x8F\xE3\x80\x80\xE6\xAF\x9B\xE3\x81\x93</t>"
       "<rPh sb=\"0\" eb=\"1\"><t>\xE3\x82\xAB</t></rPh><rPh sb=\"4\" "
       "eb=\"5\"><t>\xE3\x82\xB1</t></rPh>"
       "<phoneticPr fontId=\"1\"/></si>",
       "\xE8\xAA\xB2\xE3\x81\x8D\xE3\x81\x8F\xE3\x80\x80\xE6\xAF\x9B\xE3\x81\x93",
       "\xE8\xAA\xB2\xE3\x81\x8D\xE3\x81\x8F\xE3\x80\x80\xE6\xAF\x9B\xE3\x81\x93"},
      {"line breaks between elements", "<si>\n<t>A</t>\n</si>", "A", "A"},
      {"indented runs",
       "<si>\n  <r>\n    <rPr><b/></rPr>\n    <t xml:space=\"preserve\"> A </t>\n  </r>\n"
       "  <r><t>B\r\nC</t></r>\n</si>",
       " A B\r\nC", " A B\r\nC"},
      {"text outside any t", "<si>loose<t>A</t><x><t>B</t></x><r>run<t>C</t></r></si>", "AC", "AC"},
      {"CDATA is text", "<si><t><![CDATA[x<y]]>z</t></si>", "x<yz", "x<yz"},
      {"empty pair", "<si></si>", "", ""},
      {"invalid UTF-8", "<si><t>a\xFF</t></si>", "a\xEF\xBF\xBD", "a\xFF"},
      {"prefixed si", "<x:si xmlns:x=\"u\"><x:t>p</x:t></x:si>", "p", "p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto table = parse(sst(c.si));
    ASSERT_OK(table);
    ASSERT_FALSE(table->empty());
    EXPECT_EQ(table->back().text, c.expected);
    EXPECT_EQ(table->back().hash, fnv1a(c.hashed));
  }
}

TEST(SharedStrings, EmptyElementEntriesKeepLaterIndexes) {
  // Cells refer to shared strings by position, so an entry without text must still take a slot. If
  // the middle one were dropped, "two" would move from index 2 to index 1.
  auto table = parse(sst("<si><t>zero</t></si><si/><si><t>two</t></si>"));
  ASSERT_OK(table);
  ASSERT_EQ(table->size(), 3u);
  EXPECT_EQ((*table)[1].text, "");
  EXPECT_EQ((*table)[1].hash, kFnvOffsetBasis);
  EXPECT_EQ((*table)[2].text, "two");
}

// A small part can list millions of empty entries; each must cost a few bytes, not a
// string object and a hash apiece.
TEST(SharedStrings, EmptyEntriesCostAFewBytesEach) {
  constexpr size_t kEntries = 1'000'000;
  std::string items;
  items.reserve(kEntries * 5 + 64);
  for (size_t i = 0; i < kEntries; ++i) {
    // Even indexes get the self-closed form and odd ones the pair of tags, so both spellings of an
    // empty entry are covered. The entry added after the loop brings the total to 1,000,001.
    items += i == 1000 ? "<si><t>mid</t></si>" : (i % 2 == 0 ? "<si/>" : "<si></si>");
  }
  items += "<si><t>last</t></si>";
  auto table = parse(sst(items));
  ASSERT_OK(table);
  ASSERT_EQ(table->size(), kEntries + 1);
  // The limit works out at just under one byte an entry, which leaves no room for even a pointer
  // per empty entry.
  EXPECT_LE(table->memory_usage(), kEntries);
  EXPECT_EQ((*table)[999].text, "");
  EXPECT_EQ((*table)[1000].text, "mid");
  EXPECT_EQ((*table)[1000].hash, fnv1a("mid"));
  EXPECT_EQ((*table)[1001].text, "");
  EXPECT_EQ((*table)[1001].hash, kFnvOffsetBasis);
  EXPECT_EQ(table->back().text, "last");
  EXPECT_EQ(table->back().hash, fnv1a("last"));
}

// Entries built in code keep their own hashes, including an empty text whose hash is
// not that of no bytes, next to texts of every length.
TEST(SharedStrings, TableKeepsEachEntryApart) {
  std::string long_text(100'000, 'x');
  // The entry with no text and the hash 2 can't be stored as a plain empty one, because reading it
  // back would then give the offset basis instead of 2.
  SharedStringTable table{
      {"", kFnvOffsetBasis}, {"a", 1}, {"", 2}, {long_text, 3}, {"", kFnvOffsetBasis}};
  ASSERT_EQ(table.size(), 5u);
  const std::pair<std::string_view, uint64_t> expected[] = {
      {"", kFnvOffsetBasis}, {"a", 1}, {"", 2}, {long_text, 3}, {"", kFnvOffsetBasis}};
  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(table[i].text, expected[i].first);
    EXPECT_EQ(table[i].hash, expected[i].second);
  }
  SharedStringTable blank(3);
  ASSERT_EQ(blank.size(), 3u);
  EXPECT_EQ(blank[2].text, "");
  EXPECT_EQ(blank[2].hash, kFnvOffsetBasis);

  // Runs of empty entries appended at once, across the 64-entry words, between stored
  // entries, keep every later index where single appends would put it.
  SharedStringTable runs;
  SharedStringTable singles;
  // Each run follows one stored entry. The run of 62 starts after three stored entries and one
  // empty one, so it fills indexes 4 to 65 and crosses the word boundary at 64. The run of 0 must
  // add nothing. The final size is 7 stored plus 325 empty entries, 332.
  const size_t run_lengths[] = {0, 1, 62, 64, 65, 130, 3};
  for (size_t i = 0; i < std::size(run_lengths); ++i) {
    const std::string text = "s" + std::to_string(i);
    runs.push_back(text, i);
    singles.push_back(text, i);
    runs.push_back_empty(run_lengths[i]);
    for (size_t k = 0; k < run_lengths[i]; ++k) singles.push_back({}, kFnvOffsetBasis);
  }
  ASSERT_EQ(runs.size(), singles.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(runs[i].text, singles[i].text);
    EXPECT_EQ(runs[i].hash, singles[i].hash);
  }
}

// Entries of every shape: usual ones, which are read whole, odd but sound ones and faulty
// ones, which the events read; and markup between entries.
const std::string kEntryShapes[] = {
    "<si/>",
    "<si></si>",
    "<si><t>plain</t></si>",
    "<si><t></t></si>",
    "<si><t xml:space=\"preserve\"> padded </t></si>",
    "<si><t>1 > 0</t></si>",
    "<si><t>caf\xC3\xA9 \xFF\xE2\x82</t></si>",
    "<si><t>two\r\nlines</t></si>",
    "<si><t>a&amp;b</t></si>",
    "<si><t>&#65;</t></si>",
    "<si><t><![CDATA[x<y]]></t></si>",
    "<si><t/></si>",
    "<si />",
    "<si ></si>",
    "<si a=\"1\"><t>attr</t></si>",
    "<si><t >blank</t></si>",
    "<si><t xml:space='preserve'>q</t></si>",
    "<si><t  xml:space=\"preserve\">q</t></si>",
    "<si><t>x</t ></si>",
    "<si><t>x</t></si >",
    "<si><t>x</t><t>y</t></si>",
    "<si><tt>z</tt></si>",
    "<si><r><rPr><b/></rPr><t>r</t></r><rPh><t>p</t></rPh></si>",
    "<si>\n<t>n</t>\n</si>",
    "<x:si><x:t>p</x:t></x:si>",
    "<sis></sis>",
    "<s></s>",
    "\n  ",
    "stray",
    "<!-- c -->",
    "<si><t>open</si>",
    "<si><t>&#0;</t></si>",
    "<si><t>&bad</t></si>",
};

TEST(SharedStrings, WholeEntryReadingAgreesWithTheEvents) {
  using testing::shared_strings_outcome;
  // A buffer of 16 bytes can't hold the 21-byte first entry whole, while 64 KiB is larger than
  // each document built around a single shape.
  const size_t buffers[] = {16, 37, 64 * 1024};
  // Each shape, and each cut of it near the end of the part.
  for (const std::string& shape : kEntryShapes) {
    const std::string doc = sst("<si><t>first</t></si>" + shape + "<si></si><si><t>last</t></si>");
    for (size_t buffer : buffers) {
      SCOPED_TRACE(shape + " / buffer " + std::to_string(buffer));
      // In the full document 35 bytes follow the shape, so the cuts reach up to 45 bytes back from
      // its end, and the last cut is the whole document. The size check keeps the unsigned
      // subtraction from wrapping.
      for (size_t cut = doc.size() > 80 ? doc.size() - 80 : 0; cut <= doc.size(); ++cut) {
        const std::string text = doc.substr(0, cut);
        ASSERT_EQ(shared_strings_outcome(text, buffer, true),
                  shared_strings_outcome(text, buffer, false))
            << "cut at " << cut;
      }
    }
  }

  // Random parts of usual and odd entries, with long runs of empty ones among them.
  std::mt19937 random(11);
  // The generator has a fixed seed and the standard defines its sequence, so a failing round fails
  // again on the next run.
  for (int round = 0; round < 300; ++round) {
    std::string items;
    const size_t n = 1 + random() % 16;
    for (size_t i = 0; i < n; ++i) {
      const std::string& shape = kEntryShapes[random() % std::size(kEntryShapes)];
      const size_t copies = random() % 4 == 0 ? 1 + random() % 200 : 1;
      for (size_t k = 0; k < copies; ++k) items += shape;
    }
    const std::string doc = sst(items);
    for (size_t buffer : buffers) {
      SCOPED_TRACE(doc.substr(0, 300) + " / buffer " + std::to_string(buffer));
      ASSERT_EQ(shared_strings_outcome(doc, buffer, true),
                shared_strings_outcome(doc, buffer, false));
    }
  }

  // An entry must still fit under the nesting limit.
  const std::string nested[] = {
      sst("<si></si><si/><si><t>a</t></si>"),
      sst("<a><si/><si></si><si><t>b</t></si></a>"),
      sst("<a><b><si></si></b></a><si><t>c</t></si>"),
  };
  // The root is level 1, so "t" is at level 3 in the first document and at 4 in the second, and
  // the third has an "si" at 4. Limits from 1 to 5 therefore include both refusal and success for
  // each.
  for (const std::string& doc : nested) {
    for (size_t depth = 1; depth <= 5; ++depth) {
      for (size_t buffer : buffers) {
        SCOPED_TRACE(doc + " / depth " + std::to_string(depth) + " / buffer " +
                     std::to_string(buffer));
        EXPECT_EQ(shared_strings_outcome(doc, buffer, true, depth),
                  shared_strings_outcome(doc, buffer, false, depth));
      }
    }
  }
  // A limit of 2 admits the root and "si" but not "t". The wrapper takes 127 bytes before the
  // items and "<si>" four more, so the refused tag starts at offset 131.
  EXPECT_EQ(shared_strings_outcome(sst("<si><t>a</t></si>"), 64 * 1024, true, 2),
            "error: elements nested deeper than 2 levels at position 131");
}

TEST(SharedStrings, TextOutsideEntriesIsIgnored) {
  auto table = parse(sst("stray &amp; <extLst>text</extLst><si><t>x</t></si>tail"));
  ASSERT_OK(table);
  ASSERT_EQ(table->size(), 1u);
  EXPECT_EQ((*table)[0].text, "x");
}

TEST(SharedStrings, Errors) {
  struct Case {
    std::string si;
    std::string expected;  // empty: any XML reader text
  };
  const std::string bad = "invalid character reference: ";
  // Only a lowercase x marks a hexadecimal reference, so "&#X41;" is read as decimal and fails on
  // its X. The messages give values in decimal: 0xD800, a surrogate, is 55296, and 0x110000, one
  // past the last code point, is 1114112.
  const Case cases[] = {
      {"<si><t>&#X41;</t></si>", bad + "invalid digit found in string"},
      {"<si><t>&#0;</t></si>", bad + "0x0 character is not permitted in XML"},
      {"<si><t>&#xD800;</t></si>", bad + "`55296` is not a valid codepoint"},
      {"<si><t>&#-5;</t></si>", bad + "unexpected number sign"},
      {"<si><t>&#;</t></si>", bad + "cannot parse integer from empty string"},
      {"<si><t>&#x110000;</t></si>", bad + "`1114112` is not a valid codepoint"},
      {"<si><t>&\xFF;</t></si>",
       "cannot decode input using UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"<si><t>x</si>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.si);
    auto table = parse(sst(c.si));
    ASSERT_FALSE(table.ok());
    if (!c.expected.empty()) {
      EXPECT_EQ(table.error(), c.expected);
    }
  }
}

TEST(SharedStrings, ReadsThePartByExactName) {
  testing::WorkbookBuilder with;
  with.sheet("S", "").shared_strings({"alpha", "a & b"});
  auto archive = zip::Archive::open_memory(with.build());
  ASSERT_OK(archive);
  auto table = read_shared_strings(*archive);
  ASSERT_OK(table);
  ASSERT_EQ(table->size(), 2u);
  EXPECT_EQ((*table)[1].text, "a & b");
  EXPECT_EQ((*table)[1].hash, fnv1a("a & b"));

  testing::PackageBuilder other_case;
  // This name differs from the usual one only in its capital S. The lookup doesn't match it, and a
  // package without the part gives an empty table, not an error.
  other_case.add("xl/SharedStrings.xml", sst("<si><t>x</t></si>"));
  auto other = zip::Archive::open_memory(other_case.build());
  ASSERT_OK(other);
  auto none = read_shared_strings(*other);
  ASSERT_OK(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace vemora
