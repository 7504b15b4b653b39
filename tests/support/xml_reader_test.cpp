/*
 * Drives the pull reader over in-memory, chunked, generated and failing streams and compares what
 * comes out, as plain strings, with expected lists. A test wraps its input in a ByteStream, hands
 * that to a Reader, and collect() or wanted_events() calls next() until Eof or an error, turning
 * each event into text through describe(). The tables from sequence_cases() and error_cases()
 * serve the direct tests, the chunking test and the skipping test alike, so a new row there is
 * also run with small buffers and random pieces. The attribute tests work on bare attribute lists,
 * apart from the last one, which takes them from events.
 */
#include "support/xml_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace vemora::xml {
namespace {

// Hands out the bytes in pieces whose sizes a function chooses; can fail after a point.
class ChunkedStream final : public ByteStream {
 public:
  // The bytes are held as a view, so the string passed in must outlive the stream. The default
  // `fail_at` is npos, a position no input reaches, which means the stream ends normally.
  ChunkedStream(std::string_view bytes, std::function<size_t()> chunk,
                size_t fail_at = std::string::npos)
      : bytes_(bytes), chunk_(std::move(chunk)), fail_at_(fail_at) {}
  // Returns 0 at the end of the bytes, which is how the end of input is told apart from a failure.
  Result<size_t> read(char* buf, size_t n) override {
    // The check comes before any copying, so the bytes ahead of `fail_at_` have all been handed
    // out when the error appears, and each later call fails again because pos_ no longer moves.
    if (pos_ >= fail_at_) return error("disk on fire");
    // A chunk function that gives 0 is raised to 1, since a count of 0 would read as the end of
    // input. The remaining length still wins, so the real end does give 0.
    size_t k = std::min({n, bytes_.size() - pos_, std::max<size_t>(chunk_(), 1)});
    // Stops a piece exactly at the failure point. With fail_at 6 and pieces of 4, the reads give 4
    // bytes, then 2, then the error. The subtraction cannot wrap because pos_ is below fail_at_
    // here.
    if (fail_at_ != std::string::npos) k = std::min(k, fail_at_ - pos_);
    std::copy_n(bytes_.data() + pos_, k, buf);
    pos_ += k;
    return k;
  }

 private:
  std::string_view bytes_;
  std::function<size_t()> chunk_;
  size_t fail_at_;
  size_t pos_ = 0;
};

// Produces `prefix`, then `filler` repeated up to `total` bytes, without holding it.
class GeneratedStream final : public ByteStream {
 public:
  // `total` counts the prefix too: with a prefix of 7 bytes and a total of 10, three filler bytes
  // follow it.
  GeneratedStream(std::string prefix, char filler, size_t total)
      : prefix_(std::move(prefix)), filler_(filler), total_(total) {}
  Result<size_t> read(char* buf, size_t n) override {
    // pos_ grows by at most what is left, so the difference never wraps, and k becomes 0 once the
    // total is reached.
    size_t k = std::min(n, total_ - pos_);
    for (size_t i = 0; i < k; ++i) {
      size_t at = pos_ + i;
      // The position in the whole stream, not in this buffer, decides between prefix and filler,
      // so a prefix may be spread over several reads.
      buf[i] = at < prefix_.size() ? prefix_[at] : filler_;
    }
    pos_ += k;
    return k;
  }

 private:
  std::string prefix_;
  char filler_;
  size_t total_;
  size_t pos_ = 0;
};

// Gives each event kind its own spelling, so that two events of different kinds do not compare
// equal by accident. Attributes are kept raw after a bar, leading blank included: `<a b="1">`
// becomes `<a| b="1">`.
std::string describe(const Event& ev) {
  auto s = [](std::string_view v) { return std::string(v); };
  switch (ev.kind) {
    case EventKind::Start:
      return "<" + s(ev.name) + "|" + s(ev.attrs) + ">";
    case EventKind::Empty:
      return "<" + s(ev.name) + "|" + s(ev.attrs) + "/>";
    case EventKind::End:
      return "</" + s(ev.name) + ">";
    case EventKind::Text:
      return "T:" + s(ev.text);
    case EventKind::CData:
      return "CDATA:" + s(ev.text);
    case EventKind::Comment:
      return "C:" + s(ev.text);
    case EventKind::Decl:
      return "DECL:" + s(ev.text);
    case EventKind::PI:
      return "PI:" + s(ev.name) + "|" + s(ev.text);
    case EventKind::DocType:
      return "DOCTYPE:" + s(ev.text);
    case EventKind::GeneralRef:
      return "&" + s(ev.text) + ";";
    case EventKind::Eof:
      return "EOF";
  }
  // Reached only if the kind holds a value outside the cases above.
  return "?";
}

// Every event up to Eof or the first error ("ERR:" and its text); consecutive Text events
// are joined, since where a run of text is split depends on the buffer.
std::vector<std::string> collect(Reader& reader) {
  // The result always ends with "EOF" or an "ERR:" entry unless the guard runs out, which is why
  // callers may look at back() alone.
  std::vector<std::string> out;
  bool last_text = false;
  // The bound turns a reader that never reaches an end into a test failure instead of a hang.
  for (int guard = 0; guard < 10'000'000; ++guard) {
    auto ev = reader.next();
    if (!ev.ok()) {
      out.push_back("ERR:" + ev.error());
      return out;
    }
    // Only neighbouring Text events are joined. In `x&amp;y` the reference lies between them, so
    // "T:x" and "T:y" stay apart.
    if (ev->kind == EventKind::Text && last_text) {
      // Appends the bare text, because the "T:" was written with the first piece. last_text stays
      // true, so a third piece joins as well.
      out.back() += ev->text;
      continue;
    }
    last_text = ev->kind == EventKind::Text;
    out.push_back(describe(*ev));
    if (ev->kind == EventKind::Eof) return out;
  }
  ADD_FAILURE() << "reader did not finish";
  return out;
}

// The stream and reader end with this call, but the returned strings own their bytes.
std::vector<std::string> collect(std::string_view xml, ReaderOptions options = {}) {
  MemoryStream stream(xml);
  Reader reader(stream, options);
  return collect(reader);
}

using Events = std::vector<std::string>;

// `expected` is written in the notation of describe(), with text runs already joined as collect()
// does.
struct SequenceCase {
  std::string name;
  std::string xml;
  Events expected;
};

const std::vector<SequenceCase>& sequence_cases() {
  // Some rows pin down where a construct ends. CDATA closes at the first `]]>`, so `]]x]]]>`
  // leaves `]]x]` as content. A processing instruction closes at the first `?>` even inside
  // quotes, so the rest of the stylesheet line, `b"?>`, comes out as text. In a tag and in a
  // document type declaration, by contrast, a quoted `>` closes nothing.
  static const std::vector<SequenceCase> cases = {
      {"references in text",
       "<a>x&amp;y&#x41;&#65;&;&nbsp;z</a>",
       {"<a|>", "T:x", "&amp;", "T:y", "&#x41;", "&#65;", "&;", "&nbsp;", "T:z", "</a>", "EOF"}},
      {"cdata keeps markup",
       "<a><![CDATA[<b>&amp;]]x]]]></a>",
       {"<a|>", "CDATA:<b>&amp;]]x]", "</a>", "EOF"}},
      {"comment with dashes and >",
       "<!-- a -- > b --><!----><a/>",
       {"C: a -- > b ", "C:", "<a|/>", "EOF"}},
      {"declaration and processing instructions",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<?xml-stylesheet href=\"a?>b\"?><?pi?><r/>",
       {"DECL: version=\"1.0\" encoding=\"UTF-8\"", "T:\n",
        "PI:xml-stylesheet|xml-stylesheet href=\"a", "T:b\"?>", "PI:pi|pi", "<r|/>", "EOF"}},
      {"doctype with internal subset",
       "<!DOCTYPE r SYSTEM \"x>y\" [\n<!ENTITY e \"a>]b\">\n<!-- ]> -->\n<?p ]>?>\n<!ATTLIST r a "
       "CDATA "
       "'>'>]><r>&e;</r>",
       {"DOCTYPE:r SYSTEM \"x>y\" [\n<!ENTITY e \"a>]b\">\n<!-- ]> -->\n<?p ]>?>\n<!ATTLIST r a "
        "CDATA '>'>]",
        "<r|>", "&e;", "</r>", "EOF"}},
      {"doctype without subset", "<!DOCTYPE   html><html/>", {"DOCTYPE:html", "<html|/>", "EOF"}},
      {"namespaced names",
       "<x:a xmlns:x=\"urn:x\"><x:b/><c:d:e></c:d:e></x:a>",
       {"<x:a| xmlns:x=\"urn:x\">", "<x:b|/>", "<c:d:e|>", "</c:d:e>", "</x:a>", "EOF"}},
      {"empty elements and attribute bytes",
       "<a/><b /><c d='1'/><e\tf=\"2\" />",
       {"<a|/>", "<b| />", "<c| d='1'/>", "<e|\tf=\"2\" />", "EOF"}},
      {"> and quotes inside quoted values",
       "<a b=\"x>y'\" c='>\"/'>t</a>",
       {"<a| b=\"x>y'\" c='>\"/'>", "T:t", "</a>", "EOF"}},
      {"< inside a quoted value", "<a b=\"<c>\"/>", {"<a| b=\"<c>\"/>", "EOF"}},
      // Tags are scanned sixteen bytes at a time: values that open in one block and close
      // in a later one, with '>' on either side of the block edge.
      {"> inside a value that spans blocks",
       "<a b=\"0123456789abcdef>0123456789abcdef>\" c=\"x\">t</a>",
       {"<a| b=\"0123456789abcdef>0123456789abcdef>\" c=\"x\">", "T:t", "</a>", "EOF"}},
      {"closing quote at a block edge",
       "<abcdefghij k=\"1\"><b c=\"012345678901234\" d=\">\"/></abcdefghij>",
       {"<abcdefghij| k=\"1\">", "<b| c=\"012345678901234\" d=\">\"/>", "</abcdefghij>", "EOF"}},
      {"apostrophe value after a block of plain ones",
       "<a b=\"0123456789abcdef\" c='>\"' d=\"'\">x</a>",
       {"<a| b=\"0123456789abcdef\" c='>\"' d=\"'\">", "T:x", "</a>", "EOF"}},
      {"line ends and blanks kept",
       "<a>\r\n  x \r\n</a>\r\n",
       {"<a|>", "T:\r\n  x \r\n", "</a>", "T:\r\n", "EOF"}},
      {"text outside the root",
       "pre<a/>mid<b></b>post",
       {"T:pre", "<a|/>", "T:mid", "<b|>", "</b>", "T:post", "EOF"}},
      {"open elements at the end are not an error", "<a><b>x", {"<a|>", "<b|>", "T:x", "EOF"}},
      {"end tag with blanks after the name", "<a></a \r\n>", {"<a|>", "</a>", "EOF"}},
      {"byte order mark skipped", "\xEF\xBB\xBF<a/>", {"<a|/>", "EOF"}},
      {"byte order mark only at the start",
       "<a>\xEF\xBB\xBF</a>",
       {"<a|>", "T:\xEF\xBB\xBF", "</a>", "EOF"}},
      {"slash in a start tag that is not empty", "<a/x></a>", {"<a|/x>", "</a>", "EOF"}},
      {"empty input", "", {"EOF"}},
      {"worksheet row",
       "<row r=\"1\"><c r=\"A1\" s=\"1\" t=\"s\"><v>12</v></c><c "
       "r=\"B1\"><f>A1*2</f><v>24</v></c></row>",
       {"<row| r=\"1\">", "<c| r=\"A1\" s=\"1\" t=\"s\">", "<v|>", "T:12", "</v>", "</c>",
        "<c| r=\"B1\">", "<f|>", "T:A1*2", "</f>", "<v|>", "T:24", "</v>", "</c>", "</row>",
        "EOF"}},
  };
  return cases;
}

TEST(XmlReader, EventSequences) {
  for (const auto& c : sequence_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(collect(c.xml), c.expected);
  }
}

// `expected` is the error text without the "ERR:" that collect() puts in front; the tests add it.
struct ErrorCase {
  std::string xml;
  std::string expected;
};

// Builds the message for a NUL at a byte offset from the start of the input. A byte order mark
// counts: after three mark bytes and `<a/>`, the NUL stands at 3 + 4 = 7.
std::string nul_at(size_t position) {
  return "NUL character at position " + std::to_string(position) +
         " (XML text must be UTF-8; a part in UTF-16 is not supported)";
}

// One text for both byte orders; the mark can only be at the very start, so the position is fixed.
const std::string kUtf16Mark =
    "UTF-16 byte order mark at position 0 (XML text must be UTF-8; a part in UTF-16 is not "
    "supported)";

const std::vector<ErrorCase>& error_cases() {
  // Positions name the start of the faulty token, as in `<a><b></a></b>`, where `</a>` begins at
  // 6; a NUL is reported at its own offset instead. Inputs with a NUL are built with an explicit
  // length, because a std::string made from a plain literal would stop at the first NUL. The
  // length must match the bytes: `<a>x`, NUL, `y</a>` is 10.
  static const std::vector<ErrorCase> cases = {
      {"<a></b>", "mismatched end tag: expected `</a>`, found `</b>` at position 3"},
      {"<x:a></a>", "mismatched end tag: expected `</x:a>`, found `</a>` at position 5"},
      {"<a><b></a></b>", "mismatched end tag: expected `</b>`, found `</a>` at position 6"},
      {"</a>", "unexpected end tag `</a>`: no element is open at position 0"},
      {"<a/></a>", "unexpected end tag `</a>`: no element is open at position 4"},
      {"<a>x & y</a>", "unterminated reference `&` at position 5"},
      {"<a>&amp</a>", "unterminated reference `&amp` at position 3"},
      {"<a>&a&b;</a>", "unterminated reference `&a` at position 3"},
      {"t &b", "unterminated reference `&b` at position 2"},
      {"&", "unterminated reference `&` at position 0"},
      {"<a b=\"1\"", "unexpected end of input in a tag at position 0"},
      {"<a b=\"1>text</a>", "unexpected end of input in a tag at position 0"},
      {"<a></a", "unexpected end of input in a tag at position 3"},
      {"<", "unexpected end of input after `<` at position 0"},
      {"<!-", "unexpected end of input in markup at position 0"},
      {"<!-- x --", "unclosed comment at position 0"},
      {"<![CDATA[x]]", "unclosed CDATA section at position 0"},
      {"<?pi x ?", "unclosed processing instruction at position 0"},
      {"<!DOCTYPE a [ <!ENTITY x \"]>\"", "unclosed document type declaration at position 0"},
      {"<!DOCTYPE a [ <!-- ]> ", "unclosed document type declaration at position 0"},
      {"<!DOCTYPE a [ ]", "unclosed document type declaration at position 0"},
      {"<!FOO bar>", "unknown markup `<!F` at position 0"},
      {"<!doctype html>", "unknown markup `<!d` at position 0"},
      {"<!DOCtype html>", "unknown markup `<!DOCt` at position 0"},
      {"a < b", "malformed start tag `< `: no element name at position 2"},
      {"<>", "malformed start tag `<>`: no element name at position 0"},
      {"<a></ a>", "malformed end tag `</ a>` at position 3"},
      {"<a></>", "malformed end tag `</>` at position 3"},
      {"<a></a b>", "malformed end tag `</a b>` at position 3"},
      {"<a>\xFF</\xFF>",
       "mismatched end tag: expected `</a>`, found `</\xEF\xBF\xBD>` at position 4"},
      // A NUL byte anywhere, and so any text in UTF-16, fails where it stands.
      {std::string("<a>x\0y</a>", 10), nul_at(4)},
      {std::string("<a b=\"\0\"/>", 10), nul_at(6)},
      {std::string("<a\0/>", 5), nul_at(2)},
      {std::string("<a><!-- \0 --></a>", 17), nul_at(8)},
      {std::string("<a>&am\0p;</a>", 13), nul_at(6)},
      {std::string("\xFF\xFE<\0a\0/\0>\0", 10), kUtf16Mark},
      {std::string("\xFE\xFF\0<\0a\0/\0>", 10), kUtf16Mark},
      {std::string("<\0a\0/\0>\0", 8), nul_at(1)},
      {std::string("\0<\0a\0/\0>", 8), nul_at(0)},
      {std::string("\xEF\xBB\xBF<a/>\0", 8), nul_at(7)},
  };
  return cases;
}

TEST(XmlReader, MalformedInput) {
  for (const auto& c : error_cases()) {
    SCOPED_TRACE(c.xml);
    auto events = collect(c.xml);
    // Only the final entry is compared. collect() stops at the first error, so events that came
    // before it are not checked here.
    EXPECT_EQ(events.back(), "ERR:" + c.expected);
  }
}

TEST(XmlReader, OutcomeRepeatsAfterEofAndError) {
  {
    MemoryStream stream("<a/>");
    Reader reader(stream);
    ASSERT_EQ(reader.next()->kind, EventKind::Empty);
    // Asking again after the end must neither fail nor start over.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(reader.next()->kind, EventKind::Eof);
  }
  {
    MemoryStream stream("<a></b><c/>");
    Reader reader(stream);
    // Takes `<a>`, so that the mismatched `</b>` is the next outcome.
    ASSERT_TRUE(reader.next().ok());
    std::string first = reader.next().error();
    // The well-formed `<c/>` behind the fault must not be reached: the reader stays at its first
    // error.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(reader.next().error(), first);
  }
}

TEST(XmlReader, PositionIsTheStartOfTheLastEvent) {
  MemoryStream stream("\xEF\xBB\xBF<a>xy&amp;</a>");
  Reader reader(stream);
  std::vector<uint64_t> positions;
  for (;;) {
    auto ev = reader.next();
    ASSERT_TRUE(ev.ok());
    // Read after next(), since position() refers to the event just returned.
    positions.push_back(reader.position());
    if (ev->kind == EventKind::Eof) break;
  }
  // Offsets include the three mark bytes: `<a>` at 3, `xy` at 6, `&amp;` at 8, `</a>` at 13, and
  // the end at 17.
  EXPECT_EQ(positions, (std::vector<uint64_t>{3, 6, 8, 13, 17}));
}

// Whatever pieces the stream hands out and whatever the buffer size, the events (with
// text runs joined) and the error texts, positions included, are the same.
TEST(XmlReader, ChunkingDoesNotChangeEvents) {
  std::vector<std::string> inputs;
  for (const auto& c : sequence_cases()) inputs.push_back(c.xml);
  for (const auto& c : error_cases()) inputs.push_back(c.xml);
  // Tokens longer than the small buffers below, and text runs far longer.
  std::string big = "<?xml version=\"1.0\"?><sheet>";
  // The rows give many short tags whose lengths vary with the row number, so buffer edges fall at
  // different places within them.
  for (int r = 1; r <= 60; ++r) {
    big += "<row r=\"" + std::to_string(r) + "\" spans=\"1:3\">";
    for (char col = 'A'; col <= 'C'; ++col) {
      big += "<c r=\"" + std::string(1, col) + std::to_string(r) + "\" s=\"2\"><v>" +
             std::to_string(r * 37) + "</v></c>";
    }
    big += "</row>\n";
  }
  big += "<t>" + std::string(500, 'x') + "&amp;" + std::string(300, 'y') + "</t>";
  // The second value is full of `>`, so a scan that lost track of the open apostrophe at a refill
  // would end the tag early.
  big += "<a long=\"" + std::string(200, 'v') + "\" other='>" + std::string(100, '>') + "'/>";
  // The dashes make a run of near matches for the closing `-->`, which may itself be split between
  // two reads.
  big += "<!--" + std::string(150, '-') + "x-->";
  big += "<!DOCTYPE q [" + std::string(120, ' ') + "<!-- ]> -->]>";
  big += "</sheet>";
  inputs.push_back(big);
  // The cut removes `</sheet>` (8 bytes), the document type declaration (146) and 146 of the
  // comment's 158 bytes. What is left ends 12 bytes into the comment, so this input must give the
  // same unclosed comment error in each setting.
  inputs.push_back(big.substr(0, big.size() - 300));  // ends inside markup or text

  // A fixed seed, so that a failure can be repeated with the same pieces.
  std::mt19937 rng(12345);
  for (const auto& xml : inputs) {
    SCOPED_TRACE(xml.substr(0, 80));
    // The reference: all bytes from memory with the default options. The runs below must equal it,
    // error positions included.
    Events whole = collect(xml);
    // The smallest sizes are shorter than many tags in the inputs, so the reader has to go beyond
    // its starting buffer to deliver them.
    for (size_t buffer : {16, 37, 64, 4096}) {
      SCOPED_TRACE("buffer " + std::to_string(buffer));
      ReaderOptions options;
      options.buffer_bytes = buffer;
      {
        // A stream cannot be rewound, so each run gets a new one along with a new reader.
        ChunkedStream ones(xml, [] { return size_t{1}; });
        Reader reader(ones, options);
        EXPECT_EQ(collect(reader), whole) << "one byte at a time";
      }
      {
        std::uniform_int_distribution<size_t> size(1, 97);
        // The lambda draws from the shared generator, so successive inputs are cut at different
        // places.
        ChunkedStream random(xml, [&] { return size(rng); });
        Reader reader(random, options);
        EXPECT_EQ(collect(reader), whole) << "random pieces";
      }
    }
  }
}

TEST(XmlReader, LongTextArrivesInPiecesThatAppendToTheWhole) {
  std::string body(100'000, 'x');
  // A lone carriage return in the middle must come through unchanged, without line end conversion.
  body[12'345] = '\r';
  std::string xml = "<t>" + body + "</t>";
  ReaderOptions options;
  options.buffer_bytes = 1024;
  options.max_token_bytes = 1024;  // text is not a token: the cap does not apply
  MemoryStream stream(xml);
  Reader reader(stream, options);
  ASSERT_EQ(reader.next()->kind, EventKind::Start);
  std::string text;
  int pieces = 0;
  for (;;) {
    auto ev = reader.next();
    ASSERT_TRUE(ev.ok()) << ev.error();
    // The first event that is not text ends the loop; for this input that is the end tag.
    if (ev->kind != EventKind::Text) break;
    EXPECT_LE(ev->text.size(), 1024u);
    text += ev->text;
    ++pieces;
  }
  EXPECT_EQ(text, body);
  // Follows from the limit on each piece: 100,000 bytes at 1024 or fewer take at least 98 events.
  EXPECT_GT(pieces, 1);
}

TEST(XmlReader, TokenLongerThanTheCapFails) {
  ReaderOptions options;
  options.buffer_bytes = 64;
  options.max_token_bytes = 1024;
  // 6 + 1000 + 3 = 1009 bytes: far beyond the 64-byte buffer but under the cap, so it must be read
  // whole.
  std::string fits = "<a b=\"" + std::string(1000, 'v') + "\"/>";
  EXPECT_EQ(collect(fits, options).back(), "EOF");
  struct Case {
    std::string xml;
    std::string expected;
  };
  // Each input is over the cap and reports the start of the long token, 4 after `<r/>` and 3 after
  // `<r>`. The last one is also unclosed, yet the cap is met first and decides the message.
  const Case cases[] = {
      {"<a b=\"" + std::string(1100, 'v') + "\"/>", "markup longer than 1024 bytes at position 0"},
      {"<r/><!--" + std::string(5000, 'c') + "-->", "markup longer than 1024 bytes at position 4"},
      {"<r>&" + std::string(2000, 'n') + ";</r>", "markup longer than 1024 bytes at position 3"},
      {"<r><![CDATA[" + std::string(2000, 'n'), "markup longer than 1024 bytes at position 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(collect(c.xml, options).back(), "ERR:" + c.expected);
  }
}

TEST(XmlReader, DefaultCapStopsAnEndlessComment) {
  // 80 MiB of an unclosed comment: the reader gives up at 64 MiB instead of holding it.
  GeneratedStream stream("<r><!--", 'c', size_t{80} << 20);
  Reader reader(stream);
  ASSERT_EQ(reader.next()->kind, EventKind::Start);
  auto ev = reader.next();
  ASSERT_FALSE(ev.ok());
  // 67108864 is 64 × 2^20. The position is where the comment starts, right after `<r>`, not where
  // reading was given up.
  EXPECT_EQ(ev.error(), "markup longer than 67108864 bytes at position 3");
}

TEST(XmlReader, DepthIsCapped) {
  ReaderOptions options;
  options.max_depth = 3;
  // `<d/>` sits below three open elements and still passes, because an empty element opens no
  // level.
  EXPECT_EQ(collect("<a><b><c><d/></c></b></a>", options).back(), "EOF");
  // The start tag `<d>` would open a fourth level. Three tags of 3 bytes precede it, hence
  // position 9.
  EXPECT_EQ(collect("<a><b><c><d>", options).back(),
            "ERR:elements nested deeper than 3 levels at position 9");
}

TEST(XmlReader, ReadFailureComesAfterTheEventsBeforeIt) {
  // The stream fails once `fail_at` bytes are read: the events wholly before that point
  // come first, then the stream's own text (not a syntax error about the cut token).
  struct Case {
    std::string xml;
    size_t fail_at;
    Events expected;
  };
  // In the first row 12 bytes hold `<a>one</a>` and the two bytes `<b`; the cut tag is dropped and
  // the failure reported. Text is different: in the third row `te` is delivered, since any part of
  // a run is a valid event. In the last row the document is complete, but the failure still takes
  // the place of Eof.
  const Case cases[] = {
      {"<a>one</a><b>two</b>", 12, {"<a|>", "T:one", "</a>", "ERR:disk on fire"}},
      {"<a>x&amp;</a>", 6, {"<a|>", "T:x", "ERR:disk on fire"}},
      {"<a>text</a>", 5, {"<a|>", "T:te", "ERR:disk on fire"}},
      {"<!-- long comment -->", 9, {"ERR:disk on fire"}},
      {"<a/>", 4, {"<a|/>", "ERR:disk on fire"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    ChunkedStream stream(
        c.xml, [] { return size_t{4}; }, c.fail_at);
    Reader reader(stream);
    EXPECT_EQ(collect(reader), c.expected);
    // As with syntax errors, the stream's failure is kept and given again.
    EXPECT_EQ(reader.next().error(), "disk on fire");
  }
}

// ---------------------------------------------------------------------------------------
// Stepping over unwanted markup

// Tags (start, empty or end) whose name begins with 'w'.
bool any_w_tag(std::string_view qname, bool /*end_tag*/) {
  // The emptiness test must come first, as indexing an empty view is undefined.
  return !qname.empty() && qname[0] == 'w';
}
// Start and empty tags named "w" only.
bool w_start_tag(std::string_view qname, bool end_tag) { return !end_tag && qname == "w"; }

// The events a caller that looks only at the tags `wanted` accepts (and the end) takes
// from the reader, with or without skip_unwanted() before each next(), then the error.
Events wanted_events(Reader& reader, Reader::TagFilter wanted, bool skipping) {
  // With `skipping` off this is the plain reference; with it on, the result has to be the same
  // list.
  Events out;
  for (int guard = 0; guard < 10'000'000; ++guard) {
    // A false return means the reader has failed; the text is then available from error_text()
    // without calling next().
    if (skipping && !reader.skip_unwanted(wanted)) {
      out.push_back("ERR:" + reader.error_text());
      EXPECT_EQ(reader.next().error(), reader.error_text()) << "the error repeats";
      return out;
    }
    auto ev = reader.next();
    if (!ev.ok()) {
      out.push_back("ERR:" + ev.error());
      return out;
    }
    bool end_tag = ev->kind == EventKind::End;
    bool tag = end_tag || ev->kind == EventKind::Start || ev->kind == EventKind::Empty;
    // The filter is applied in both modes, so an unwanted event that next() returns after a skip
    // does not change the result. Eof is kept to show that the end was reached.
    if ((tag && wanted(ev->name, end_tag)) || ev->kind == EventKind::Eof) {
      out.push_back(describe(*ev));
    }
    if (ev->kind == EventKind::Eof) return out;
  }
  ADD_FAILURE() << "reader did not finish";
  return out;
}

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Skipping gives the wanted events and the errors, positions included, that reading every
// event gives, whatever the buffer and the pieces the stream hands out. The documents
// below hold long runs of repeated markup (stepped over by comparing bytes) that end in
// every way a run can: a fault inside a repeat, a cut repeat, a wanted tag, an end tag of
// an element opened before the run.
TEST(XmlReader, SkippingUnwantedMarkupGivesTheSameEventsAndErrors) {
  // Short documents check that skipping is right where no long run exists.
  std::vector<std::string> inputs;
  for (const auto& c : sequence_cases()) inputs.push_back(c.xml);
  for (const auto& c : error_cases()) inputs.push_back(c.xml);
  const std::string blanks = repeat("<a/>", 3000);
  // The `<w/>` inside the CDATA section is content, not a tag, so it must not stop the skipping.
  const std::string mixed = repeat("<a x=\"1\"/><!--c--><?p q?>&amp;t<![CDATA[<w/>]]>", 500);
  const std::string nested = repeat("<a><b/>x</a>", 800);
  // Numbers with one digit give 10 bytes and those with two give 11, so one period is 100 + 990 =
  // 1090 bytes.
  std::string varied;  // a long period
  for (int i = 0; i < 100; ++i) varied += "<a i=\"" + std::to_string(i) + "\"/>";
  // Pairs of rows differ only in how the run ends, so a repeat stepped over by comparison must
  // leave the same open elements and byte position as one that was parsed. The prefix
  // varied.substr(0, 500) stops 4 bytes into a tag, so the last repeat breaks off in the middle of
  // markup.
  const std::vector<std::string> runs = {
      "<w>" + blanks + "</w>",
      "<w>" + blanks + "<a/",
      "<w>" + blanks + "<a/><a></w>",
      "<w>" + blanks + "<w k='1'/>" + blanks + "</w>",
      "<w>" + blanks + "<a/>\xFF<a" + blanks,
      "<w>" + mixed + "</w>",
      "<w>" + mixed + "&amp</w>",
      "<w>" + mixed + "<!-- open",
      "<w>" + nested + "<a><b/>x</b></w>",
      "<w>" + nested + "<a><b/>x</a></x>",
      "<w>" + nested + "<a><b>x</a></w>",
      "<w>" + repeat(varied, 60) + varied.substr(0, 500) + "<a i=\"7\"></w>",
      "<w>" + repeat(varied, 60) + "<a i=\"7\"/></w>",
      "<w><a>" + repeat("</a><a>", 2000) + "</a></w>",
      "<w><a>" + repeat("<b/></a><a>", 2000) + "</b></w>",
      "<w>" + repeat("<a>", 3000) + repeat("</a>", 3000) + "</w>",
      "<w>" + repeat("<a><b></b>", 3000),
      "<w>" + repeat("&a;", 4000) + "&b</w>",
      "<w>" + repeat("t<a/>", 3000) + "</w>",
      std::string("<w>") + blanks + std::string("<a/>\0<a/>", 9) + blanks + "</w>",
  };
  inputs.insert(inputs.end(), runs.begin(), runs.end());

  std::mt19937 rng(4242);
  for (const auto& xml : inputs) {
    SCOPED_TRACE(xml.substr(0, 80));
    // With the first filter skipping stops at `</w>`; with the second it has to pass it, and so
    // close an element that next() opened.
    for (Reader::TagFilter wanted : {any_w_tag, w_start_tag}) {
      // 256 KiB is more than the longest input, about 66 kB, so a run may lie in the buffer whole;
      // at 16 bytes it is spread over many refills.
      for (size_t buffer : {16, 37, 4096, 256 * 1024}) {
        // The rows that open 3000 elements inside `<w>` go over a depth of 100 but not over 65536,
        // so skipping must count levels and report the limit at the same position as reading does.
        for (size_t depth : {100, 65536}) {
          SCOPED_TRACE("buffer " + std::to_string(buffer) + ", depth " + std::to_string(depth));
          ReaderOptions options;
          options.buffer_bytes = buffer;
          options.max_depth = depth;
          MemoryStream all_bytes(xml);
          Reader reading(all_bytes, options);
          // The reference uses the same options, because the depth limit changes the expected
          // outcome.
          Events expected = wanted_events(reading, wanted, false);
          std::uniform_int_distribution<size_t> size(1, 5000);
          ChunkedStream pieces(xml, [&] { return size(rng); });
          Reader skipping(pieces, options);
          EXPECT_EQ(wanted_events(skipping, wanted, true), expected);
        }
      }
    }
  }
}

TEST(XmlReader, SkippingStopsBeforeAWantedTagAndAtAReadFailure) {
  {
    MemoryStream stream("<r><a/><!--x--><wx k=\"1\">t</wx></r>");
    Reader reader(stream);
    ASSERT_EQ(reader.next()->kind, EventKind::Start);
    ASSERT_TRUE(reader.skip_unwanted(any_w_tag));
    // Skipping stops in front of the wanted tag without consuming it, so next() still delivers it
    // with its attributes.
    EXPECT_EQ(reader.buffered().substr(0, 4), "<wx ");
    EXPECT_EQ(describe(*reader.next()), "<wx| k=\"1\">");
    // Passes over the text `t` and stops at the end tag, which this filter wants too.
    ASSERT_TRUE(reader.skip_unwanted(any_w_tag));
    EXPECT_EQ(describe(*reader.next()), "</wx>");
    // Nothing wanted is left, so `</r>` is passed and the call succeeds at the end of input.
    ASSERT_TRUE(reader.skip_unwanted(any_w_tag));
    EXPECT_EQ(reader.next()->kind, EventKind::Eof);
  }
  {
    // The failure at byte 200 falls one byte into the fiftieth `<a/>`: 3 + 49 × 4 = 199. It
    // therefore comes up during the skip itself, and as the stream's error rather than one about
    // an unfinished tag.
    const std::string xml = "<r>" + repeat("<a/>", 100);
    ChunkedStream stream(
        xml, [] { return size_t{7}; }, 200);
    ReaderOptions options;
    options.buffer_bytes = 64;
    Reader reader(stream, options);
    ASSERT_EQ(reader.next()->kind, EventKind::Start);
    EXPECT_FALSE(reader.skip_unwanted(any_w_tag));
    EXPECT_EQ(reader.error_text(), "disk on fire");
  }
}

// ---------------------------------------------------------------------------------------
// Attributes

// Every outcome of the iteration: "key=value" or "ERR:text", up to the end.
std::vector<std::string> attributes_of(std::string_view attrs) {
  std::vector<std::string> out;
  AttributeIterator it(attrs);
  // Allows two calls more than there are bytes. An iterator that stopped moving forward would use
  // them up and fail the test.
  for (size_t guard = 0; guard <= attrs.size() + 1; ++guard) {
    auto next = it.next();
    if (!next.ok()) {
      out.push_back("ERR:" + next.error());
      // A fault does not end the iteration: the next call goes on behind it, and the later
      // attributes are expected to appear.
      continue;
    }
    if (!next->has_value()) return out;
    out.push_back(std::string((*next)->key) + "=" + std::string((*next)->value));
  }
  ADD_FAILURE() << "attribute iteration did not finish";
  return out;
}

TEST(XmlAttributes, ParsesAndReportsFaults) {
  struct Case {
    std::string attrs;
    Events expected;
  };
  // The rows fix where iteration resumes. For ` ="1" c="3"` it moves on from the `=`, then the
  // quote, then takes `1` as a name without a value, then the second quote, and finally finds `c`.
  // An attribute with a fault is reported and not also delivered, as with `a` in ` a="1"b="2"`. A
  // byte that is not UTF-8 stays as it is in the key but is replaced in the message.
  const Case cases[] = {
      {"", {}},
      {"  \r\n\t", {}},
      {" a=\"1\" b='2'", {"a=1", "b=2"}},
      {" x:a = \"&amp;\"\n\tb\t=\t'\"'", {"x:a=&amp;", "b=\""}},
      {" a=\"<c>\" b=\"\"", {"a=<c>", "b="}},
      {" a", {"ERR:attribute `a` has no value"}},
      {" a b=\"1\"", {"ERR:attribute `a` has no value", "b=1"}},
      {" a=1 b=\"2\"", {"ERR:value of attribute `a` is not quoted", "b=2"}},
      {" a= b=\"2\"", {"ERR:value of attribute `a` is not quoted", "b=2"}},
      {" a=\"1", {"ERR:value of attribute `a` has no closing quote"}},
      {" a=\"1'", {"ERR:value of attribute `a` has no closing quote"}},
      {" a=\"1\"b=\"2\"", {"ERR:attribute `a` is not followed by white space", "b=2"}},
      {" =\"1\" c=\"3\"",
       {"ERR:malformed attributes: unexpected `=`", "ERR:malformed attributes: unexpected `\"`",
        "ERR:attribute `1` has no value", "ERR:malformed attributes: unexpected `\"`", "c=3"}},
      {" / c=\"3\"", {"ERR:malformed attributes: unexpected `/`", "c=3"}},
      {" a=\"1\" a='2' b=\"3\"", {"a=1", "ERR:attribute `a` is repeated", "b=3"}},
      {" x:a=\"1\" y:a=\"2\" a=\"3\"", {"x:a=1", "y:a=2", "a=3"}},  // qualified names differ
      {" \xFF=\"1\" \xFF='2'", {"\xFF=1", "ERR:attribute `\xEF\xBF\xBD` is repeated"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attrs);
    EXPECT_EQ(attributes_of(c.attrs), c.expected);
  }
}

TEST(XmlAttributes, RepeatsFoundAmongManyAttributes) {
  // Makes k0 to k(n-1), then a second copy of one of them unless repeat_of is negative, then
  // `last`, which shows that iteration goes on after the fault.
  auto tag = [](int n, int repeat_of) {
    std::string attrs;
    for (int i = 0; i < n; ++i)
      attrs += " k" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    if (repeat_of >= 0) attrs += " k" + std::to_string(repeat_of) + "=\"again\"";
    attrs += " last=\"z\"";
    return attrs;
  };
  // The counts go from just under 16 to well over it, so that finding repeats is checked for short
  // and long lists alike.
  for (int n : {15, 16, 17, 40, 3000}) {
    for (int repeat_of : {-1, 0, 15, 16, n - 1}) {
      // Such a name was never written, so it would be new and not a repeat: with n = 15 this drops
      // 15 and 16.
      if (repeat_of >= n) continue;
      SCOPED_TRACE(std::to_string(n) + " attributes, repeat of " + std::to_string(repeat_of));
      Events got = attributes_of(tag(n, repeat_of));
      // n attributes and `last`, plus one entry for the error: n = 16 with a repeat gives 18.
      ASSERT_EQ(got.size(), static_cast<size_t>(n + (repeat_of >= 0 ? 2 : 1)));
      if (repeat_of >= 0) {
        // The repeat is written right after the n distinct names, so its error is at index n.
        EXPECT_EQ(got[n], "ERR:attribute `k" + std::to_string(repeat_of) + "` is repeated");
      }
      EXPECT_EQ(std::count_if(got.begin(), got.end(),
                              [](const std::string& s) { return s.starts_with("ERR:"); }),
                repeat_of >= 0 ? 1 : 0);
      EXPECT_EQ(got.back(), "last=z");
    }
  }
}

TEST(XmlAttributes, CopiedIteratorKeepsItsOwnState) {
  std::string attrs;
  for (int i = 0; i < 20; ++i) attrs += " k" + std::to_string(i) + "='v'";
  attrs += " k3='again'";
  AttributeIterator it(attrs);
  // Takes k0 to k17. The copy is made in the middle of the list, when many names have already been
  // seen.
  for (int i = 0; i < 18; ++i) ASSERT_TRUE(it.next().ok());
  AttributeIterator copy = it;
  // The original runs to its end before the copy starts. If they shared the names seen so far, the
  // copy would meet k18 as a repeat; if the copy had lost them, k3 would pass as new.
  for (AttributeIterator* iter : {&it, &copy}) {
    EXPECT_EQ((*iter->next())->key, "k18");
    EXPECT_EQ((*iter->next())->key, "k19");
    EXPECT_EQ(iter->next().error(), "attribute `k3` is repeated");
    EXPECT_FALSE(iter->next()->has_value());
  }
}

TEST(XmlAttributes, ComeFromTheTagOnlyWhenAsked) {
  // A repeated attribute does not stop the reader; only iterating the tag reports it.
  MemoryStream stream("<a x=\"1\" x=\"2\"><b y=\"&lt;\"/></a>");
  Reader reader(stream);
  auto a = reader.next();
  ASSERT_TRUE(a.ok());
  auto it = a->attributes();
  EXPECT_TRUE(it.next().ok());
  // The fault stays with this iterator; the reader.next() below carries on with the following tag.
  EXPECT_EQ(it.next().error(), "attribute `x` is repeated");
  auto b = reader.next();
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->kind, EventKind::Empty);
  EXPECT_EQ(b->local(), "b");
  auto y = b->attributes().next();
  ASSERT_TRUE(y.ok() && y->has_value());
  // The value is delivered as written; the reference in it is not decoded.
  EXPECT_EQ((*y)->value, "&lt;");
  EXPECT_EQ(collect(reader), (Events{"</a>", "EOF"}));
}

}  // namespace
}  // namespace vemora::xml
