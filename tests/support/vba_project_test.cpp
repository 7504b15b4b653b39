/*
 * Exercises reading VBA projects from the bottom up: decompressing containers, decoding code
 * pages, then opening whole projects and fetching module sources. Small containers are written by
 * hand, while larger ones come from the test compressor and compound file writer, so the reader is
 * also checked against bytes whose layout is spelled out here. Project tests build a plan, turn it
 * into file bytes, sometimes damage those bytes, and pass them to Project::open before asking for
 * sources. Failures are compared by their full message, so rewording an error breaks these tests.
 */
#include "support/vba_project.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "testing/assert_ok.hpp"
#include "testing/compound_file_writer.hpp"

namespace vemora::vba {
namespace {

using testing::build_vba_project;
using testing::CompoundFileLayout;
using testing::put_u32;
using testing::vba_compress;
using testing::VbaModulePlan;
using testing::VbaProjectPlan;

// Appends byte by byte, so zero bytes inside a container are kept and do not end the string.
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// Repeatable filler that compresses badly: the same seed gives the same bytes. The state wraps
// modulo 2^32, and the top byte is taken because the low bits of such a generator repeat after
// short cycles.
std::string noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

TEST(VbaDecompress, HandMadeContainers) {
  struct Case {
    const char* what;
    std::string container;
    std::string expected;
  };
  // The header is 0x3FFF, low byte first. Its top bit is clear for a stored chunk, the next three
  // bits hold the signature 3, and the low 12 bits hold the chunk size minus 3: 4095 + 3 = 4098,
  // the 2 header bytes plus 4096 of data.
  std::string stored = bytes({0x01, 0xFF, 0x3F}) + std::string(4096, 'x');
  // Each flag byte describes up to eight items, lowest bit first, a set bit marking a copy token.
  // In the repeat case 0x08 makes the fourth item a token, and 06 20 reads as 0x2006: the top four
  // bits give 2 + 1 = offset 3, the other twelve 6 + 3 = length 9.
  const Case cases[] = {
      {"empty container", bytes({0x01}), ""},
      {"literals only", bytes({0x01, 0x03, 0xB0, 0x00, 'a', 'b', 'c'}), "abc"},
      // Three literals, then offset 3 length 9 (4 offset bits at this position).
      {"copy token repeats", bytes({0x01, 0x05, 0xB0, 0x08, 'a', 'b', 'c', 0x06, 0x20}),
       "abcabcabcabc"},
      // One literal, then offset 1 length 9: source and destination overlap.
      {"overlapping run", bytes({0x01, 0x03, 0xB0, 0x02, 'a', 0x06, 0x00}), "aaaaaaaaaa"},
      // After 17 bytes the token carries 5 offset bits: 0x8000 is offset 17 length 3.
      {"offset bits grow with the position",
       bytes({0x01, 0x15, 0xB0, 0x00, 'a', 'b', 'c', 'd', 'e',  'f', 'g',  'h', 0x00,
              'i',  'j',  'k',  'l',  'm', 'n', 'o', 'p', 0x02, 'q', 0x00, 0x80}),
       "abcdefghijklmnopqabc"},
      {"stored chunk", stored, std::string(4096, 'x')},
      // A stored chunk, then a compressed one whose token counts from its own start.
      {"second chunk restarts positions", stored + bytes({0x03, 0xB0, 0x02, 'z', 0x00, 0x00}),
       std::string(4096, 'x') + "zzzz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = decompress(c.container, kMaxDecompressedBytes);
    ASSERT_OK(out);
    EXPECT_EQ(*out, c.expected);
  }
}

TEST(VbaDecompress, MalformedContainers) {
  struct Case {
    std::string container;
    std::string expected;
  };
  // Each container breaks one rule of the format. Header 0xB009 promises 12 bytes where 6 are
  // present, 0x8003 has signature bits of 0, and token 0x1000 asks for offset 2 when one byte has
  // been written.
  const Case cases[] = {
      {"", "VBA compressed container has a bad signature"},
      {bytes({0x02, 0x03, 0xB0, 0x00, 'a', 'b', 'c'}),
       "VBA compressed container has a bad signature"},
      {bytes({0x01, 0x03}), "VBA compressed chunk header is truncated"},
      {bytes({0x01, 0x03, 0x80, 0x00, 'a', 'b', 'c'}), "VBA compressed chunk has a bad signature"},
      {bytes({0x01, 0x09, 0xB0, 0x00, 'a', 'b', 'c'}), "VBA compressed chunk is truncated"},
      {bytes({0x01, 0x02, 0xB0, 0x01, 0x00, 0x00}),
       "VBA copy token refers before the start of its chunk"},
      {bytes({0x01, 0x03, 0xB0, 0x02, 'a', 0x00, 0x10}),
       "VBA copy token refers before the start of its chunk"},
      {bytes({0x01, 0x02, 0xB0, 0x02, 'a', 0x00}), "VBA compressed chunk ends inside a copy token"},
      // One literal, then a run of 4098 bytes: more than a chunk holds.
      {bytes({0x01, 0x03, 0xB0, 0x02, 'a', 0xFF, 0x0F}),
       "VBA compressed chunk expands beyond 4096 bytes"},
      {bytes({0x01, 0x02, 0x30, 'a', 'b', 'c'}), "VBA uncompressed chunk has a bad size"},
  };
  for (const Case& c : cases) {
    // The leading :: is needed because plain testing here finds vemora::testing. Printing the
    // container this way keeps zero and control bytes readable in the trace.
    SCOPED_TRACE(::testing::PrintToString(c.container));
    auto out = decompress(c.container, kMaxDecompressedBytes);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), c.expected);
  }
}

TEST(VbaDecompress, OutputBeyondTheLimitIsRefused) {
  const std::string data(3 * 4096, 'a');
  const std::string container = vba_compress(data);
  ASSERT_LT(container.size(), 40u);  // a few bytes per chunk: the ratio a bomb relies on
  // The limit is inclusive: 12288 bytes of output fit a limit of 12288, and one less is refused.
  EXPECT_OK(decompress(container, data.size()));
  auto out = decompress(container, data.size() - 1);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "VBA project sources exceed the decompression limit");
}

TEST(VbaDecompress, RoundTripsTheCompressor) {
  std::string text;
  for (int i = 0; i < 400; ++i)
    text += "    Range(\"A" + std::to_string(i) + "\").Value = i * 2\r\n";
  // The sizes sit around the 4096-byte chunk: 4097 leaves a single byte for the second chunk,
  // while the source text, about 13000 bytes, and the 9000 bytes of noise run over several.
  const std::pair<const char*, std::string> inputs[] = {
      {"short", "Attribute VB_Name = \"Module1\""},
      {"one full chunk", std::string(4096, 'q')},
      {"one byte past a chunk", noise(4097, 3)},
      {"source text", text},
      {"noise", noise(9000, 5)},
  };
  for (const auto& [what, data] : inputs) {
    for (bool matches : {true, false}) {
      SCOPED_TRACE(std::string(what) + (matches ? " with copy tokens" : " literals only"));
      auto out = decompress(vba_compress(data, matches), kMaxDecompressedBytes);
      ASSERT_OK(out);
      // Comparing inside EXPECT_TRUE keeps a failure from printing thousands of bytes.
      EXPECT_TRUE(*out == data);
    }
  }
}

TEST(VbaCodePage, DecodesWindowsCodePages) {
  struct Case {
    uint16_t code_page;
    std::string input;
    std::string expected;
  };
  // Bytes that do not decode become U+FFFD (EF BF BD) and the call still succeeds; the unknown
  // page number below is what makes it fail.
  const Case cases[] = {
      {1252, "caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC"},
      {949, "\xC7\xD1\xB1\xDB \xB8\xF0\xB5\xE2",
       "\xED\x95\x9C\xEA\xB8\x80 \xEB\xAA\xA8\xEB\x93\x88"},
      {949, "\xC7\xD1\xC7", "\xED\x95\x9C\xEF\xBF\xBD"},  // a lead byte left at the end
      {932, "\x93\xFA\x96\x7B", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {936, "\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},
      {65001, "ok \xFF", "ok \xEF\xBF\xBD"},
      {28591, "\xE9", "\xC3\xA9"},
      {1251, "\xCF\xF0\xE8", "\xD0\x9F\xD1\x80\xD0\xB8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code_page);
    auto out = decode_code_page(c.input, c.code_page);
    ASSERT_OK(out);
    EXPECT_EQ(*out, c.expected);
  }
  auto unknown = decode_code_page("x", 12345);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "VBA project code page 12345 is not supported");
}

TEST(VbaCodePage, LongInputCrossesBufferRefills) {
  // Enough Korean text that the decoder refills its buffer several times.
  std::string input, expected;
  // This makes 10000 bytes of two-byte characters, so a refill that starts at an odd offset would
  // split one and show up as a wrong character.
  for (int i = 0; i < 5000; ++i) {
    input += "\xC7\xD1";
    expected += "\xED\x95\x9C";
  }
  auto out = decode_code_page(input, 949);
  ASSERT_OK(out);
  EXPECT_TRUE(*out == expected);
}

TEST(VbaProject, ListsModulesAndReadsTheirSources) {
  VbaProjectPlan plan;
  plan.module("ThisWorkbook", "Attribute VB_Name = \"ThisWorkbook\"\r\n");
  // The cache bytes precede the compressed source in the module stream, which is why the text
  // offset expected below is 300.
  plan.module("Module1", "Sub A()\r\nEnd Sub\r\n").cache = noise(300, 1);
  plan.module("Empty", "");
  for (bool under_cur : {false, true}) {
    SCOPED_TRACE(under_cur);
    plan.under_project_cur = under_cur;
    auto project = Project::open(build_vba_project(plan));
    ASSERT_OK(project);
    EXPECT_EQ(project->code_page(), 1252);
    ASSERT_EQ(project->modules().size(), 3u);
    EXPECT_EQ(project->modules()[0].name, "ThisWorkbook");
    EXPECT_EQ(project->modules()[1].name, "Module1");
    EXPECT_EQ(project->modules()[1].text_offset, 300u);
    for (const VbaModulePlan& m : plan.modules) {
      auto source = project->raw_module_source(m.name);
      ASSERT_OK(source);
      EXPECT_EQ(*source, m.source);
    }
    auto missing = project->raw_module_source(std::string_view("Module9"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "VBA module not found: Module9");
  }
}

TEST(VbaProject, NamesWithoutUnicodeRecordsAreDecodedFromTheCodePage) {
  VbaProjectPlan plan;
  plan.code_page = 949;
  auto& m = plan.module("\xEB\xAA\xA8\xEB\x93\x88", "' \xC7\xD1\xB1\xDB\r\n");  // 모듈
  // The module name in code page 949. With the Unicode records turned off, the UTF-8 name expected
  // below has to come from decoding these bytes.
  m.name_bytes = "\xB8\xF0\xB5\xE2";
  m.unicode_records = false;
  auto project = Project::open(build_vba_project(plan));
  ASSERT_OK(project);
  EXPECT_EQ(project->code_page(), 949);
  ASSERT_EQ(project->modules().size(), 1u);
  EXPECT_EQ(project->modules()[0].name, "\xEB\xAA\xA8\xEB\x93\x88");
  auto source = project->raw_module_source(0);
  ASSERT_OK(source);
  EXPECT_EQ(*source, "' \xC7\xD1\xB1\xDB\r\n");  // still in the code page
}

// Rewrites the dir stream of a built project with `dir` (uncompressed).
std::string with_dir(const VbaProjectPlan& plan, const std::string& dir) {
  testing::CompoundFileWriter w;
  w.add_stream("VBA/dir", vba_compress(dir));
  for (const VbaModulePlan& m : plan.modules) {
    // The cache goes in front as in the plan, so the text offsets in a dir stream made from the
    // same plan still point at the compressed source.
    w.add_stream("VBA/" + m.name, m.cache + vba_compress(m.source));
  }
  return w.build();
}

TEST(VbaProject, MalformedProjectsAreErrors) {
  VbaProjectPlan one;
  one.module("Module1", "Sub A()\r\nEnd Sub\r\n");
  const std::string good_dir = testing::vba_dir_stream(one);

  std::string no_code_page = good_dir;
  // The pattern is a record header: id 3 and length 2. Changing just the id leaves the length
  // intact, so the reader can step over the record and go on to find that no code page was given.
  no_code_page[no_code_page.find(bytes({0x03, 0x00, 0x02, 0x00, 0x00, 0x00}))] = 0x7F;

  std::string many;
  // The <= gives one name record more than the limit: id 0x19, length 1, name M.
  for (size_t i = 0; i <= kMaxModules; ++i) {
    many += bytes({0x19, 0x00, 0x01, 0x00, 0x00, 0x00, 'M'});
  }
  std::string too_many = good_dir;
  // The last six bytes are the size of one record header, so inserting ahead of them keeps the
  // closing record at the end.
  too_many.insert(too_many.size() - 6, many);

  testing::CompoundFileWriter no_vba;
  no_vba.add_stream("PROJECT", "ID=\"\"");
  testing::CompoundFileWriter no_dir;
  no_dir.add_stream("VBA/_VBA_PROJECT", "x");

  struct Case {
    const char* what;
    std::string project;
    std::string expected;
  };
  // Record 30 in the message is id 0x1E in decimal, unrelated to the 30 bytes cut off. Keeping 3
  // bytes leaves half of a six-byte record header.
  const Case cases[] = {
      {"not a compound file", "PK\x03\x04", "not a compound file: bad signature"},
      {"no VBA storage", no_vba.build(), "VBA project has no VBA storage"},
      {"no dir stream", no_dir.build(), "VBA project has no dir stream"},
      {"dir without code page", with_dir(one, no_code_page),
       "VBA dir stream has no code page record"},
      {"dir record runs past the end", with_dir(one, good_dir.substr(0, good_dir.size() - 30)),
       "VBA dir stream record 30 runs past the end of the stream"},
      {"dir ends inside a record header", with_dir(one, good_dir.substr(0, 3)),
       "VBA dir stream ends inside a record header"},
      {"too many modules", with_dir(one, too_many), "VBA project has more than 10000 modules"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto project = Project::open(c.project);
    ASSERT_FALSE(project.ok());
    EXPECT_EQ(project.error(), c.expected);
  }
}

TEST(VbaProject, UnreadableModulesAreErrors) {
  VbaProjectPlan plan;
  plan.module("Module1", std::string(6000, 'a')).cache = "ccc";
  using Mutate = std::function<void(std::string&, const CompoundFileLayout&)>;
  struct Case {
    const char* what;
    Mutate mutate;
    std::string expected;
  };
  const Case cases[] = {
      {"module stream claims a huge size",
       [](std::string& b, const CompoundFileLayout& l) {
         // Offset 120 of a directory entry holds the stream size; 0xFFFFFFF0 is the 4294967280 in
         // the message.
         put_u32(b, l.directory_entry_offset(l.find("VBA/Module1").id) + 120, 0xFFFFFFF0);
       },
       "compound file directory entry 6 claims 4294967280 bytes, more than the file holds"},
      {"module stream missing",
       [](std::string& b, const CompoundFileLayout& l) {
         // An entry starts with its name, so this renames the stream to Xodule1 while the dir
         // stream still asks for Module1.
         b[l.directory_entry_offset(l.find("VBA/Module1").id)] = 'X';
       },
       "VBA module stream not found: Module1"},
      {"text offset beyond the stream",
       [](std::string& b, const CompoundFileLayout& l) {
         // The three-byte cache puts the source at offset 3, so a stream cut to 2 bytes ends
         // before it.
         put_u32(b, l.directory_entry_offset(l.find("VBA/Module1").id) + 120, 2);
       },
       "VBA module Module1 has a text offset of 3 beyond its stream of 2 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CompoundFileLayout layout;
    std::string project_bytes = build_vba_project(plan, &layout);
    c.mutate(project_bytes, layout);
    auto project = Project::open(project_bytes);
    // Opening still succeeds, since these faults concern a module's stream and are reported when
    // its source is read.
    ASSERT_OK(project);
    auto source = project->raw_module_source(0);
    ASSERT_FALSE(source.ok());
    EXPECT_EQ(source.error(), c.expected);
  }
}

TEST(VbaProject, ModulesSharingOneStreamReadItOnce) {
  // Three modules whose directory records all name stream "A", behind a large cache.
  VbaProjectPlan plan;
  const std::string cache = noise(50000, 3);
  for (const char* name : {"A", "B", "C"}) {
    auto& m = plan.module(name, std::string("Sub ") + name + "()\r\nEnd Sub\r\n");
    // Without the Unicode records the one-byte edit below is enough to redirect a module's stream
    // name.
    m.unicode_records = false;
    m.cache = cache;
  }
  std::string dir = testing::vba_dir_stream(plan);
  for (char name : {'B', 'C'}) {
    // Id 0x1A with length 1 is the stream name record. The name follows the 2-byte id and 4-byte
    // length, hence at + 6. The module's own name, under id 0x19, is unchanged, so lookups by B
    // and C still work.
    const std::string record = bytes({0x1A, 0x00, 0x01, 0x00, 0x00, 0x00}) + std::string(1, name);
    const size_t at = dir.find(record);
    ASSERT_NE(at, std::string::npos);
    dir[at + 6] = 'A';
  }
  const std::string project_bytes = with_dir(plan, dir);
  const std::string stream_a = cache + vba_compress(plan.modules[0].source);
  // Room for the directory, the stream once and the three sources; reading the stream once
  // per module would not fit.
  const uint64_t allowance = dir.size() + stream_a.size() + 3 * plan.modules[0].source.size();
  auto project = Project::open(project_bytes, allowance);
  ASSERT_OK(project);
  for (const char* name : {"C", "B", "A"}) {
    SCOPED_TRACE(name);
    auto source = project->raw_module_source(std::string_view(name));
    ASSERT_OK(source);
    // Every name yields the text of A, because all three records now lead to its stream at the
    // same text offset.
    EXPECT_EQ(*source, plan.modules[0].source);
  }
}

TEST(VbaProject, DecompressionAllowanceCoversAllModulesTogether) {
  VbaProjectPlan plan;
  for (const char* name : {"A", "B", "C"}) {
    plan.module(name, std::string(40000, name[0]));
  }
  const std::string project_bytes = build_vba_project(plan);
  // Enough for the directory and two module streams with their sources, not for the third.
  const uint64_t dir_size = testing::vba_dir_stream(plan).size();
  const uint64_t stream_size = vba_compress(plan.modules[0].source).size();
  // The plan has no caches and each source is a run of one letter, so module 0 stands for the size
  // of all three. The 10 spare bytes are far below the 40000 that the third source needs.
  auto project = Project::open(project_bytes, dir_size + 2 * (stream_size + 40000) + 10);
  ASSERT_OK(project);
  // The order matters: each read uses up part of the shared allowance, so the third fails because
  // of the two before it, not through any fault of its own.
  EXPECT_OK(project->raw_module_source(0));
  EXPECT_OK(project->raw_module_source(1));
  auto third = project->raw_module_source(2);
  ASSERT_FALSE(third.ok());
  EXPECT_EQ(third.error(), "VBA project sources exceed the decompression limit");
}

}  // namespace
}  // namespace vemora::vba
