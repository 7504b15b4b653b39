/*
 * Checks how a package part is reduced to a title, a hash and a short summary, so that two
 * versions of a part can be compared. An XML part is turned into a stream of normalised tokens:
 * the hash runs over all of them, while the summary shows the first eight that are not end tags,
 * with secrets masked. Other parts are hashed byte for byte and summarised by their size. The
 * global allocation operators are replaced for the whole binary, so that one test can measure the
 * peak memory of a call.
 */
#include "workbook/part_fingerprints.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "support/fnv.hpp"
#include "testing/assert_ok.hpp"
#include "testing/package_builder.hpp"

// Live heap bytes of the whole binary, so that a test can see how much a call holds at
// its peak.
namespace {
// The count moves with every allocation and release made through the operators below, on any
// thread, hence the atomics. A test cares only about the difference from a starting value.
std::atomic<int64_t> live_bytes{0};
// The allocator only ever raises this value. A test that wants the peak of one call must first
// reset it to the current live count.
std::atomic<int64_t> peak_bytes{0};

void* counted_allocation(size_t size) {
  // A request for 0 bytes is raised to 1, because malloc may answer 0 with null, which would be
  // mistaken for running out of memory.
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  // The usable size is counted, not the requested one, because a release knows only the pointer
  // and must subtract the same amount that was added here.
  int64_t now = live_bytes += static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = peak_bytes.load();
  // When the exchange fails, it reloads peak with the value now stored. The loop therefore ends
  // once this count is recorded or another thread has recorded one at least as high.
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void counted_release(void* p) {
  // Deleting a null pointer is allowed and must do nothing, so the count is left alone.
  if (!p) return;
  // The size has to be asked for before the block is freed; afterwards the pointer may not be
  // used.
  live_bytes -= static_cast<int64_t>(malloc_usable_size(p));
  std::free(p);
}
}  // namespace

// The replacements belong together: memory obtained through a counted form must be given back
// through a counted one, or the live count would drift.
void* operator new(size_t size) {
  return counted_allocation(size);
}
void* operator new[](size_t size) {
  return counted_allocation(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  // This form is noexcept and promises null on failure, so the exception thrown by the shared
  // helper must be stopped here.
  try {
    return counted_allocation(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  counted_release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  counted_release(p);
}
void operator delete(void* p) noexcept {
  counted_release(p);
}
void operator delete[](void* p) noexcept {
  counted_release(p);
}
// The size passed by the compiler is ignored, since the count was made with the usable size, which
// can be larger.
void operator delete(void* p, size_t) noexcept {
  counted_release(p);
}
void operator delete[](void* p, size_t) noexcept {
  counted_release(p);
}

namespace vemora {
namespace {

using testing::PackageBuilder;

// This label is put in front of each title, as in the expected title for chart1.xml below.
constexpr std::string_view kVisual = "시각 객체";

// On failure the test is marked as failed and an empty fingerprint is returned, so the remaining
// comparisons can still run. The default path ends in .xml, which makes the content be parsed and
// not treated as binary.
PartFingerprint xml_fingerprint(const std::string& xml,
                                std::string_view path = "xl/charts/chart1.xml") {
  auto fingerprint = fingerprint_part(path, xml, kVisual);
  EXPECT_OK(fingerprint);
  return fingerprint.ok() ? *fingerprint : PartFingerprint{};
}

TEST(PartFingerprints, CanonicalTokens) {
  // The input packs in what must vanish: byte-order mark, XML declaration, document type, comment,
  // processing instruction and CDATA. Prefixes go too, so xmlns:c becomes an attribute called c.
  PartFingerprint f = xml_fingerprint(
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!DOCTYPE c>"
      "<c:chart xmlns:c=\"urn:c\" b=\"2\" a=\"x&amp;y\"><!-- note --><?pi data?>"
      "<c:title>  Sales\n\t 2024 </c:title><c:empty/><![CDATA[raw]]>"
      "A &amp; B&#160;\xE3\x80\x80</c:chart>");
  // Attributes are sorted by name and keep their references as written. White space in text
  // shrinks to single spaces and is trimmed at the ends, including the no-break space and the
  // ideographic space. A reference in text ends the run, so A &amp; B gives three tokens. An empty
  // element has no end token.
  const std::string tokens[] = {"<chart a=x&amp;y;b=2;c=urn:c>",
                                "<title >",
                                "text=Sales 2024",
                                "</title>",
                                "<empty >",
                                "text=A",
                                "text=&",
                                "text=B",
                                "</chart>"};
  std::string all;
  for (const std::string& token : tokens) all += token;
  // The hash is FNV-1a over the tokens run together with nothing between them. The separators
  // belong to the summary alone, which also leaves out the end tags.
  EXPECT_EQ(f.hash, fnv1a(all));
  EXPECT_EQ(f.summary,
            "<chart a=x&amp;y;b=2;c=urn:c> · <title > · text=Sales 2024 · <empty > · text=A · "
            "text=& · text=B");
  EXPECT_EQ(f.title, "시각 객체 · chart1.xml");

  // Without tokens nothing is fed to the hash, so it stays at its starting value.
  PartFingerprint empty = xml_fingerprint("<!-- nothing -->  ");
  EXPECT_EQ(empty.hash, kFnvOffsetBasis);
  EXPECT_EQ(empty.summary, "");
}

TEST(PartFingerprints, WhatCountsAsAChange) {
  // The variants below are compared with this text. Its refreshDate attribute is among those left
  // out of the hash, as are lastRefresh and updatedVersion; refreshedDate is not, so the third
  // case counts as changed.
  const std::string base =
      R"(<c:chartSpace xmlns:c="urn:c"><c:chart a="1" b="2"><c:v>one two</c:v>)"
      R"(</c:chart><c:pivotSource refreshDate="1" name="P"/></c:chartSpace>)";
  struct Case {
    std::string xml;
    bool same;
  };
  const Case cases[] = {
      {R"(<chartSpace xmlns:c="urn:c"><chart b="2" a="1">)"
       "\n    <v>one\n  two</v>\n  <!-- edited -->"
       R"(</chart><pivotSource name="P" refreshDate="2"/></chartSpace>)",
       true},
      {R"(<c:chartSpace xmlns:c="urn:c"><c:chart a='1' b='2'><c:v>one two</c:v>)"
       R"(</c:chart><c:pivotSource lastRefresh="9" updatedVersion="8" name="P"/></c:chartSpace>)",
       true},
      {R"(<c:chartSpace xmlns:c="urn:c"><c:chart a="1" b="2"><c:v>one two</c:v>)"
       R"(</c:chart><c:pivotSource refreshedDate="1" name="P"/></c:chartSpace>)",
       false},
      {R"(<c:chartSpace xmlns:c="urn:c"><c:chart a="1" b="3"><c:v>one two</c:v>)"
       R"(</c:chart><c:pivotSource refreshDate="1" name="P"/></c:chartSpace>)",
       false},
      // A namespace declaration is an attribute like any other.
      {R"(<chartSpace xmlns="urn:c"><chart a="1" b="2"><v>one two</v>)"
       R"(</chart><pivotSource refreshDate="1" name="P"/></chartSpace>)",
       false},
      {R"(<c:chartSpace xmlns:c="urn:c"><c:chart a="1" b="2"><c:v>onetwo</c:v>)"
       R"(</c:chart><c:pivotSource refreshDate="1" name="P"/></c:chartSpace>)",
       false},
      // An empty element against a start tag with its end tag: same summary, other hash.
      {R"(<c:chartSpace xmlns:c="urn:c"><c:chart a="1" b="2"><c:v>one two</c:v>)"
       R"(</c:chart><c:pivotSource refreshDate="1" name="P"></c:pivotSource></c:chartSpace>)",
       false},
  };
  PartFingerprint expected = xml_fingerprint(base);
  EXPECT_EQ(expected.title, "시각 객체 · P");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    PartFingerprint f = xml_fingerprint(c.xml);
    EXPECT_EQ(f.hash == expected.hash, c.same);
    EXPECT_EQ(f.title, expected.title);
  }
  // The index picks the last case, an empty element written as a start and an end tag. Only the
  // added end token differs, and the summary does not show end tokens. A case inserted before it
  // would shift the index.
  EXPECT_EQ(xml_fingerprint(cases[6].xml).summary, expected.summary);
}

TEST(PartFingerprints, SecretsAreMaskedInTheSummaryOnly) {
  struct Case {
    std::string attributes;  // of one element <c ...>
    std::string shown;       // its token in the summary
  };
  // An attribute is masked when its whole local name matches, whatever its case and prefix, so
  // userPassword stays visible. In the sorted output capitals come before small letters, which
  // puts id last. In a connection string only the value is replaced: the key keeps its spelling
  // and spaces, and the items after the semicolon stay readable. An empty value gets the same
  // mask, and a quote that never closes masks the rest.
  const Case cases[] = {
      {R"(password="a")", "<c password=••••>"},
      {R"(PWD="a" Token="b" x:SECRET="c" Credential="d" id="1")",
       "<c Credential=••••;PWD=••••;SECRET=••••;Token=••••;id=1>"},
      {R"(userPassword="a")", "<c userPassword=a>"},
      // Secrets inside connection strings, whatever the case of their keys.
      {R"(connection="Provider=SQLOLEDB;Data Source=db;User ID=sa;Password=hunter2;")",
       "<c connection=Provider=SQLOLEDB;Data Source=db;User ID=sa;Password=••••;>"},
      {R"(connection="DRIVER=x; pwd = s3cret ;UID=me")",
       "<c connection=DRIVER=x; pwd =••••;UID=me>"},
      {R"(connection="Jet OLEDB:Database Password=abc;Mode=Share")",
       "<c connection=Jet OLEDB:Database Password=••••;Mode=Share>"},
      // A quoted value runs to its closing mark, semicolons and doubled marks included;
      // a reference in the value never ends it.
      {R"(connection="PWD='a;b''c';User=u")", "<c connection=PWD=••••;User=u>"},
      {R"(connection="Password=&quot;a;b&quot;;User=u")", "<c connection=Password=••••;User=u>"},
      {R"(connection="Password=a&amp;b;User=u")", "<c connection=Password=••••;User=u>"},
      {R"(connection="Password='unclosed;User=u")", "<c connection=Password=••••>"},
      {R"(connection="Password=;User=u")", "<c connection=Password=••••;User=u>"},
      // Not a secret item: a key that only contains the word, or no item at all.
      {R"(connection="PasswordHint=a;mypwd=b")", "<c connection=PasswordHint=a;mypwd=b>"},
      {R"(command="SELECT password FROM t")", "<c command=SELECT password FROM t>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    std::string xml = "<c " + c.attributes + "/>";
    PartFingerprint f = xml_fingerprint(xml, "xl/connections.xml");
    EXPECT_EQ(f.summary, c.shown);
    // The hash covers the real bytes.
    std::string raw = c.attributes;
    // Adding 2 to the position of the first equals sign steps over it and the opening quote, so
    // the new text lands at the start of the value: password="a" becomes password="changeda".
    raw.insert(raw.find('=') + 2, "changed");
    PartFingerprint changed = xml_fingerprint("<c " + raw + "/>", "xl/connections.xml");
    EXPECT_NE(f.hash, changed.hash);
  }
  // Two parts differing only in a password show the same summary.
  EXPECT_EQ(xml_fingerprint(R"(<c password="a"/>)").summary,
            xml_fingerprint(R"(<c password="b"/>)").summary);
}

TEST(PartFingerprints, SummaryCountsTheTokensAfterTheEighth) {
  // The result yields exactly n tokens that count for the summary: the root and n - 1 empty
  // elements. The root's end tag is not counted.
  auto elements = [](int n) {
    std::string xml = "<r>";
    for (int i = 1; i < n; ++i) xml += "<e i=\"" + std::to_string(i) + "\"/>";
    return xml + "</r>";
  };
  EXPECT_EQ(xml_fingerprint(elements(8)).summary,
            "<r > · <e i=1> · <e i=2> · <e i=3> · <e i=4> · <e i=5> · <e i=6> · <e i=7>");
  // Of the 12 tokens, 8 are shown and the tail reports the other 4. With exactly 8, as above,
  // there is no tail.
  EXPECT_EQ(xml_fingerprint(elements(12)).summary,
            "<r > · <e i=1> · <e i=2> · <e i=3> · <e i=4> · <e i=5> · <e i=6> · <e i=7> · 외 4개 "
            "설정");
}

TEST(PartFingerprints, Labels) {
  // The label is the first value in document order that is not empty: the empty name is passed
  // over, and Logo comes before Chart 1.
  EXPECT_EQ(xml_fingerprint(R"(<wsDr><a name=""/><pic descr="Logo"/><sp name="Chart 1"/></wsDr>)",
                            "xl/drawings/drawing1.xml")
                .title,
            "시각 객체 · Logo");
  // A label is never masked, and a secret attribute called name does not exist.
  EXPECT_EQ(xml_fingerprint(R"(<x:c x:title="T" password="p"/>)").title, "시각 객체 · T");
  // Without a usable label the title falls back to the last component of the path.
  EXPECT_EQ(xml_fingerprint("<Relationships/>", "xl/drawings/_rels/drawing1.xml.rels").title,
            "시각 객체 · drawing1.xml.rels");
  auto image = fingerprint_part("xl/media/image1.png", std::string(2048, '\x89'), kVisual);
  ASSERT_OK(image);
  EXPECT_EQ(image->title, "시각 객체 · image1.png");
  EXPECT_EQ(image->summary, "2048 bytes");
  EXPECT_EQ(image->hash, fnv1a(std::string(2048, '\x89')));
}

TEST(PartFingerprints, SelectsPartsByPrefix) {
  PackageBuilder builder;
  // Selection is a plain, case-sensitive prefix match. The prefix xl/connections has no trailing
  // slash and so also takes connectionsExtra.bin, while the folder spelled ExternalLinks is passed
  // over and the bare directory entry makes no result.
  builder.add("xl/connections.xml", R"(<connections><connection id="1"/></connections>)")
      .add("xl/connectionsExtra.bin", "abc")
      .add("xl/externalLinks/", "")
      .add("xl/externalLinks/externalLink1.xml", "<externalLink/>")
      .add("xl/externalLinks/_rels/externalLink1.xml.rels", "<Relationships/>")
      .add("xl/ExternalLinks/externalLink2.xml", "<externalLink/>")
      .add("xl/queryTables/queryTable1.XML", "<not parsed")
      .add_stored("xl/queryTables/vml1.vml", "<also not parsed");
  auto archive = zip::Archive::open_memory(builder.build());
  ASSERT_OK(archive);
  auto map = read_part_fingerprints(
      *archive, {"xl/connections", "xl/externalLinks/", "xl/queryTables/"}, "데이터 연결");
  ASSERT_OK(map);
  std::vector<std::string> paths;
  for (const auto& [path, fingerprint] : *map) paths.push_back(path);
  // The map is ordered by path, not by position in the package, so the _rels entry comes before
  // externalLink1.xml: an underscore sorts before a small e.
  const std::vector<std::string> expected = {
      "xl/connections.xml",
      "xl/connectionsExtra.bin",
      "xl/externalLinks/_rels/externalLink1.xml.rels",
      "xl/externalLinks/externalLink1.xml",
      "xl/queryTables/queryTable1.XML",
      "xl/queryTables/vml1.vml",
  };
  EXPECT_EQ(paths, expected);
  EXPECT_EQ(map->at("xl/connections.xml").summary, "<connections > · <connection id=1>");
  EXPECT_EQ(map->at("xl/connections.xml").title, "데이터 연결 · connections.xml");
  // The extension in capitals is not taken for XML, so the malformed content causes no error and
  // is summarised by its 11 bytes.
  EXPECT_EQ(map->at("xl/queryTables/queryTable1.XML").summary, "11 bytes");
  EXPECT_EQ(map->at("xl/queryTables/vml1.vml").hash, fnv1a("<also not parsed"));

  // Prefixes that match nothing give an empty map, not an error.
  auto none = read_part_fingerprints(*archive, {"xl/charts/"}, "시각 객체");
  ASSERT_OK(none);
  EXPECT_TRUE(none->empty());
}

// A long text run arrives in many pieces (the XML reader splits it where its buffer is
// refilled); its words, separated by white space of every width, must come out as from one
// piece, whether the run is shown or only hashed.
TEST(PartFingerprints, LongTextRunAcrossPieces) {
  // The separators take one, two or three bytes in UTF-8 and the words up to four per character,
  // so a piece can end in the middle of a character as well as in the middle of a word.
  const std::string spaces[] = {" ",           "\t\n ", "\xC2\xA0", "\xE3\x80\x80", "\xE2\x80\xA9 ",
                                "\xE1\x9A\x80"};
  const std::string words[] = {"a", "가나", "\xF0\x9F\x98\x80x", "word", "\xC3\xA9\xC3\xA9"};
  std::string raw = "  ";
  std::string joined;
  // With 5 words and 6 separators taken in turn, every pairing comes up within 30 steps. Each
  // thirteenth step adds a second separator, which must still collapse into one space. The joined
  // string is built alongside as the expected text.
  for (size_t i = 0; raw.size() < 300000; ++i) {
    const std::string& word = words[i % std::size(words)];
    raw += word;
    raw += spaces[(i * 7) % std::size(spaces)];
    if (i % 13 == 0) raw += spaces[i % std::size(spaces)];
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  const std::string text_token = "text=" + joined;

  PartFingerprint shown = xml_fingerprint("<a>" + raw + "</a>");
  // A plain truth test is used on the long strings, so a failure does not print hundreds of
  // kilobytes.
  EXPECT_TRUE(shown.summary == "<a > · " + text_token);
  EXPECT_EQ(shown.hash, fnv1a("<a >" + text_token + "</a>"));

  // Eight empty elements after the root push the text out of the summary: the root and seven of
  // them are shown, and the eighth and the text are counted as the other 2. The run is then hashed
  // without being kept for display.
  std::string head;
  for (int i = 0; i < 8; ++i) head += "<e/>";
  PartFingerprint hashed = xml_fingerprint("<a>" + head + raw + "</a>");
  EXPECT_EQ(hashed.summary, "<a > · <e > · <e > · <e > · <e > · <e > · <e > · <e > · 외 2개 설정");
  std::string tokens = "<a >";
  for (int i = 0; i < 8; ++i) tokens += "<e >";
  EXPECT_EQ(hashed.hash, fnv1a(tokens + text_token + "</a>"));

  // White space alone makes no token.
  EXPECT_EQ(xml_fingerprint("<a>" + std::string(200000, ' ') + "\xE3\x80\x80</a>").summary, "<a >");
}

// A long run is held once, in the summary, whether the part is read from the package or
// from memory: never copied into a second buffer nor grown by doubling.
TEST(PartFingerprints, LongTextRunIsHeldOnce) {
  // The run is 16 MiB, large enough to dwarf the buffers and small allocations around it.
  const size_t run = 16u << 20;
  std::string xml = "<c:chart xmlns:c=\"x\"><c:t>" + std::string(run, 'a') + "</c:t></c:chart>";
  PackageBuilder builder;
  builder.add("xl/charts/chart1.xml", xml);
  auto archive = zip::Archive::open_memory(builder.build());
  ASSERT_OK(archive);

  // The source text, the builder and the archive already exist here and are part of the baseline,
  // so only what the call itself allocates is measured.
  int64_t before = live_bytes.load();
  peak_bytes = before;
  auto map = read_part_fingerprints(*archive, {"xl/charts/"}, kVisual);
  int64_t from_package = peak_bytes.load() - before;
  ASSERT_OK(map);
  EXPECT_EQ(map->at("xl/charts/chart1.xml").summary,
            "<chart c=x> · <t > · text=" + std::string(run, 'a'));
  // The bound is 20 MiB: one copy of the run plus 4 MiB for everything else. A second copy held at
  // the same time would need 32 MiB and fail.
  EXPECT_LT(from_package, static_cast<int64_t>(run + run / 4));

  // The map from the first call is still alive, so the baseline is taken again to keep its memory
  // out of the second measurement.
  before = live_bytes.load();
  peak_bytes = before;
  auto in_memory = fingerprint_part("xl/charts/chart1.xml", xml, kVisual);
  int64_t from_memory = peak_bytes.load() - before;
  ASSERT_OK(in_memory);
  EXPECT_EQ(*in_memory, map->at("xl/charts/chart1.xml"));
  EXPECT_LT(from_memory, static_cast<int64_t>(run + run / 4));
}

TEST(PartFingerprints, HashesWithoutSummaries) {
  PackageBuilder builder;
  builder.add("xl/charts/chart1.xml", R"(<c name="Sales"><t>one two</t></c>)")
      .add("xl/charts/chart2.xml", "<c/>")
      .add("xl/media/image1.png", "pixels");
  auto archive = zip::Archive::open_memory(builder.build());
  ASSERT_OK(archive);
  const std::vector<std::string_view> prefixes = {"xl/charts/", "xl/media/"};
  auto full = read_part_fingerprints(*archive, prefixes, kVisual);
  // The bare variant must agree with the full one on paths, titles and hashes; only the summaries
  // of XML parts are missing.
  auto bare = read_part_hashes(*archive, prefixes, kVisual);
  ASSERT_OK(full);
  ASSERT_OK(bare);
  ASSERT_EQ(bare->size(), full->size());
  for (const auto& [path, fingerprint] : *full) {
    SCOPED_TRACE(path);
    const PartFingerprint& hashed = bare->at(path);
    EXPECT_EQ(hashed.title, fingerprint.title);
    EXPECT_EQ(hashed.hash, fingerprint.hash);
    // Binary parts keep their size; XML parts are read again when a summary is needed.
    EXPECT_EQ(hashed.summary, path.ends_with(".png") ? fingerprint.summary : "");
    // Reading a single part by its path gives the complete fingerprint, summary included, so a
    // missing summary can be filled in later for just that part.
    auto one = read_part_fingerprint(*archive, path, kVisual);
    ASSERT_OK(one);
    EXPECT_EQ(*one, fingerprint);
  }
  EXPECT_EQ(full->at("xl/charts/chart1.xml").summary, "<c name=Sales> · <t > · text=one two");
}

TEST(PartFingerprints, Errors) {
  struct Case {
    std::string xml;
    std::string expected;
  };
  // Positions count bytes from the start of the part. The first two tags take 6 bytes, hence
  // position 6. In the long cases, 10 bytes of markup and 200000 letters put the bad byte at
  // 200010, and 3 and 100000 put the cut-off sequence at 100003. The reader must therefore go on
  // to the end of the part before it settles for the markup error.
  const Case cases[] = {
      {"<a><b></a>", "mismatched end tag: expected `</b>`, found `</a>` at position 6"},
      {R"(<a x="1" x="2"/>)", "attribute `x` is repeated"},
      {R"(<a x/>)", "attribute `x` has no value"},
      {"<a>\xC3\x28</a>", "invalid utf-8 sequence of 1 bytes from index 3"},
      {"<a>&#xD800;</a>", "invalid character reference: `55296` is not a valid codepoint"},
      // A fault of the whole part comes before a markup error found earlier in it.
      {"<a><b></a>" + std::string(200000, 'x') + "\xFF",
       "invalid utf-8 sequence of 1 bytes from index 200010"},
      {"<a>" + std::string(100000, 'x') + "\xE2\x82",
       "incomplete utf-8 byte sequence from index 100003"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    // The first failure ends the whole read, whatever was fingerprinted before.
    PackageBuilder builder;
    // The sound chart1.xml comes first, so the failure happens after one part has already been
    // fingerprinted, and no partial map is returned.
    builder.add("xl/charts/chart1.xml", "<ok/>").add("xl/charts/chart2.xml", c.xml);
    auto archive = zip::Archive::open_memory(builder.build());
    ASSERT_OK(archive);
    auto map = read_part_fingerprints(*archive, {"xl/charts/"}, kVisual);
    ASSERT_FALSE(map.ok());
    EXPECT_EQ(map.error(), c.expected);
  }
  // A binary part whose data fail their checksum.
  testing::RawArchive raw;
  raw.entries.push_back(testing::raw_entry("xl/media/image1.png", "pixels"));
  // The entry still opens; the mismatch appears when its data are read to the end, and it ends the
  // whole call.
  raw.entries.back().crc32 ^= 1;
  auto archive = zip::Archive::open_memory(raw.build());
  ASSERT_OK(archive);
  auto map = read_part_fingerprints(*archive, {"xl/media/"}, kVisual);
  ASSERT_FALSE(map.ok());
  EXPECT_EQ(map.error(), "invalid Zip archive: checksum mismatch");

  // A read error comes before a UTF-8 fault and a markup error that were read before it.
  for (std::string xml : {std::string("<a>\xFF</a>"), std::string("<a></b>")}) {
    SCOPED_TRACE(xml);
    // The padding puts the end of the data, where the checksum is settled, far behind the fault in
    // the first few bytes. The earlier fault has then long been seen, and must still give way to
    // the read error.
    xml += std::string(300000, ' ');
    testing::RawArchive bad;
    bad.entries.push_back(testing::raw_entry("xl/charts/chart1.xml", xml));
    bad.entries.back().crc32 ^= 1;
    auto package = zip::Archive::open_memory(bad.build());
    ASSERT_OK(package);
    auto result = read_part_fingerprints(*package, {"xl/charts/"}, kVisual);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "invalid Zip archive: checksum mismatch");
  }
}

}  // namespace
}  // namespace vemora
