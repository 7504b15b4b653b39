#include "workbook/styles.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/byte_stream.hpp"
#include "support/fnv.hpp"
#include "support/xml_reader.hpp"
#include "testing/assert_ok.hpp"
#include "testing/package_builder.hpp"

namespace vemora {
namespace {

// A styles part around the given sections.
std::string sheet(std::string_view body) {
  return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
         R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)" +
         std::string(body) + "</styleSheet>";
}

// The same, cut off after `body`.
std::string unclosed(std::string_view body) {
  std::string part = sheet(body);
  return part.substr(0, part.size() - std::string_view("</styleSheet>").size());
}

StyleList parse_ok(std::string_view part) {
  Result<StyleList> styles = parse_styles(part);
  if (!styles.ok()) ADD_FAILURE() << "parse failed: " << styles.error();
  return styles.ok() ? std::move(styles).value() : default_style_list();
}

// The one format of a part whose cellXfs holds the single xf `xf`.
struct Format {
  std::string num_fmt, font, fill, border, attrs, nested;
  uint64_t hash = 0;
};

Format format_at(const StyleList& list, size_t index) {
  const ResolvedStyle& s = list[index];
  return Format{std::string(list.num_fmt(s)),
                std::string(list.font(s)),
                std::string(list.fill(s)),
                std::string(list.border(s)),
                std::string(list.attrs(s)),
                list.nested(s),
                s.hash};
}

// The signature text of a format, spelled out as the reader must hash it.
std::string signature(std::string_view base_description, const Format& f, std::string_view xml) {
  return "base=" + std::string(base_description) + "|font=" + f.font + "|fill=" + f.fill +
         "|border=" + f.border + "|numFmt=" + f.num_fmt + "|attrs=" + f.attrs +
         "|xml=" + std::string(xml);
}

// The description of a cell-style format (which never has a base of its own).
std::string base_description(const Format& b, std::string_view base_xml) {
  return "font=" + b.font + "|fill=" + b.fill + "|border=" + b.border + "|numFmt=" + b.num_fmt +
         "|attrs=" + b.attrs + "|nested=base=|" + std::string(base_xml);
}

// The error text that the XML reader itself gives for `text`, if any.
std::string xml_reader_error(std::string_view text) {
  MemoryStream stream(text);
  xml::Reader reader(stream);
  while (true) {
    Result<xml::Event> event = reader.next();
    if (!event.ok()) return event.error();
    if (event->kind == xml::EventKind::Eof) return "";
  }
}

// The error text that the attribute iterator gives for the raw attributes `attrs`.
std::string attribute_error(std::string_view attrs) {
  xml::AttributeIterator attributes(attrs);
  while (true) {
    Result<std::optional<xml::Attribute>> next = attributes.next();
    if (!next.ok()) return next.error();
    if (!next->has_value()) return "(no attribute error)";
  }
}

constexpr std::string_view kFont = R"(<font><b/><sz val="11"/><name val="Calibri"/></font>)";
constexpr std::string_view kFontText = "<font ><b /><sz val=11/><name val=Calibri/></font>";
constexpr std::string_view kFillText = "<fill ><patternFill patternType=none/></fill>";
constexpr std::string_view kBorderText =
    "<border ><left /><right /><top /><bottom /><diagonal /></border>";

TEST(BuiltinNumberFormats, CodesByteForByte) {
  struct Case {
    uint32_t id;
    const char* code;  // nullptr: no built-in code
  };
  const Case cases[] = {
      {0, "General"},
      {3, "#,##0"},
      {9, "0%"},
      {12, "# ?/?"},
      {13, "# ?\?/?\?"},
      {14, "mm-dd-yy"},
      {22, "m/d/yy h:mm"},
      {37, "#,##0 ;(#,##0)"},
      {38, "#,##0 ;[Red](#,##0)"},
      {40, "#,##0.00;[Red](#,##0.00)"},
      {46, "[h]:mm:ss"},
      {49, "@"},
      {5, nullptr},
      {23, nullptr},
      {36, nullptr},
      {41, nullptr},
      {50, nullptr},
      {164, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    std::optional<std::string_view> code = builtin_number_format(c.id);
    if (c.code == nullptr) {
      EXPECT_FALSE(code.has_value());
    } else {
      ASSERT_TRUE(code.has_value());
      EXPECT_EQ(*code, c.code);
    }
  }
}

TEST(Styles, DefaultStyleWhenThereIsNoCellFormat) {
  const std::string parts[] = {
      sheet(""),
      sheet("<cellXfs/>"),
      sheet(R"(<cellXfs count="0"></cellXfs>)"),
      // formats outside cellXfs do not count
      sheet(R"(<cellStyleXfs><xf numFmtId="14"/></cellStyleXfs><xf numFmtId="14"/>)"),
  };
  for (const std::string& part : parts) {
    SCOPED_TRACE(part);
    StyleList list = parse_ok(part);
    ASSERT_EQ(list.size(), 1u);
    Format f = format_at(list, 0);
    EXPECT_EQ(f.num_fmt, "builtin:0");
    EXPECT_EQ(f.font + f.fill + f.border + f.attrs + f.nested, "");
    EXPECT_EQ(f.hash, kDefaultStyleHash);
  }
  EXPECT_EQ(kDefaultStyleHash, fnv1a("font=|fill=|border=|numFmt=builtin:0|attrs=|nested="));
}

TEST(Styles, ResolvesAFormatOverItsCellStyleFormat) {
  StyleList list = parse_ok(
      sheet("<fonts count=\"1\">" + std::string(kFont) +
            "</fonts>"
            R"(<fills><fill><patternFill patternType="none"/></fill></fills>)"
            R"(<borders><border><left/><right/><top/><bottom/><diagonal/></border></borders>)"
            R"(<cellStyleXfs><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)"
            R"(<cellXfs><xf numFmtId="14" fontId="0" fillId="0" borderId="0" xfId="0")"
            R"( applyNumberFormat="1"/></cellXfs>)"));
  ASSERT_EQ(list.size(), 1u);
  Format f = format_at(list, 0);
  EXPECT_EQ(f.num_fmt, "mm-dd-yy");
  EXPECT_EQ(f.font, kFontText);
  EXPECT_EQ(f.fill, kFillText);
  EXPECT_EQ(f.border, kBorderText);
  EXPECT_EQ(f.attrs, "applyNumberFormat=1");
  std::string description = "font=" + std::string(kFontText) + "|fill=" + std::string(kFillText) +
                            "|border=" + std::string(kBorderText) +
                            "|numFmt=General|attrs=|nested=base=|";
  EXPECT_EQ(f.nested, "base=" + description + "|");
  EXPECT_EQ(f.hash, fnv1a(signature(description, f, "")));
}

TEST(Styles, NumberFormatOfAFormat) {
  struct Case {
    std::string num_fmts;  // numFmt elements placed before cellXfs
    std::string id;        // numFmtId attribute, or "absent"
    std::string expected;
    std::string after;  // placed after cellXfs
  };
  const Case cases[] = {
      {R"(<numFmts><numFmt numFmtId="164" formatCode="0.000"/></numFmts>)", "164", "0.000", ""},
      {"", "14", "mm-dd-yy", ""},
      {"", "5", "builtin:5", ""},
      {"", "abc", "General", ""},
      {"", "-1", "General", ""},
      {"", "", "General", ""},
      {"", "absent", "General", ""},
      {"", "+9", "0%", ""},
      {"", " 9", "General", ""},
      {"", "4294967296", "General", ""},
      {"", "4294967295", "builtin:4294967295", ""},
      {"", "37", "#,##0 ;(#,##0)", ""},
      {R"(<numFmt numFmtId="0" formatCode="zero"/>)", "abc", "zero", ""},
      // a custom code overrides the built-in one of its id
      {R"(<numFmt numFmtId="14" formatCode="yyyy-mm-dd"/>)", "14", "yyyy-mm-dd", ""},
      // of two codes for one id the later wins, wherever it stands
      {R"(<numFmt numFmtId="164" formatCode="a"/><numFmt numFmtId="164" formatCode="b"/>)", "164",
       "b", ""},
      {R"(<numFmt numFmtId="164" formatCode="a"/>)", "164", "c",
       R"(<dxfs><dxf><numFmt numFmtId="164" formatCode="c"/></dxf></dxfs>)"},
      {"", "164", "late",
       R"(<numFmts><numFmt numFmtId="164" formatCode="late"></numFmt></numFmts>)"},
      // the code is taken raw, references undecoded
      {R"(<numFmt numFmtId="164" formatCode="&quot;kg&quot;0"/>)", "164", "&quot;kg&quot;0", ""},
      // a numFmt without a valid id or without a code adds nothing
      {R"(<numFmt numFmtId="x" formatCode="a"/><numFmt numFmtId="164"/>)", "164", "builtin:164",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.num_fmts + " id=" + c.id + " " + c.after);
    std::string id = c.id == "absent" ? "" : " numFmtId=\"" + c.id + "\"";
    StyleList list = parse_ok(sheet(c.num_fmts + "<cellXfs><xf" + id + "/></cellXfs>" + c.after));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(format_at(list, 0).num_fmt, c.expected);
  }
}

TEST(Styles, ComponentsAndBases) {
  const std::string fonts = "<fonts><font><b/></font><font><i/></font><font><u/></font></fonts>";
  struct Case {
    std::string body;
    std::string font;
    std::string nested;
  };
  const Case cases[] = {
      {fonts + R"(<cellXfs><xf fontId="1"/></cellXfs>)", "<font ><i /></font>", "base=|"},
      {fonts + R"(<cellXfs><xf fontId="7"/></cellXfs>)", "missing:7", "base=|"},
      {fonts + R"(<cellXfs><xf fontId="x"/></cellXfs>)", "<font ><b /></font>", "base=|"},
      {fonts + R"(<cellXfs><xf fontId="18446744073709551615"/></cellXfs>)",
       "missing:18446744073709551615", "base=|"},
      {R"(<cellXfs><xf/></cellXfs>)", "missing:0", "base=|"},
      // an xfId that does not name a cell-style format gives no base
      {R"(<cellStyleXfs><xf/></cellStyleXfs><cellXfs><xf xfId="1"><protection/></xf></cellXfs>)",
       "missing:0", "base=|<protection />"},
      {R"(<cellStyleXfs><xf/></cellStyleXfs><cellXfs><xf xfId="x"><protection/></xf></cellXfs>)",
       "missing:0", "base=|<protection />"},
      {R"(<cellStyleXfs><xf applyFont="1"><alignment/></xf></cellStyleXfs>)"
       R"(<cellXfs><xf xfId="+0"/></cellXfs>)",
       "missing:0",
       "base=font=missing:0|fill=missing:0|border=missing:0|numFmt=General|attrs=applyFont=1"
       "|nested=base=|<alignment />|"},
      // font, fill and border entries of dxfs are not collected
      {R"(<dxfs><dxf><font><b/></font></dxf></dxfs><cellXfs><xf/></cellXfs>)", "missing:0",
       "base=|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    StyleList list = parse_ok(sheet(c.body));
    ASSERT_EQ(list.size(), 1u);
    Format f = format_at(list, 0);
    EXPECT_EQ(f.font, c.font);
    EXPECT_EQ(f.nested, c.nested);
  }
}

TEST(Styles, CanonicalElementTexts) {
  struct Case {
    std::string font;  // one font element
    std::string text;
  };
  const Case cases[] = {
      {"<font><b/></font>", "<font ><b /></font>"},
      {"<font><b></b></font>", "<font ><b ></b></font>"},
      {R"(<font><sz val="11" x="1"/></font>)", "<font ><sz val=11;x=1/></font>"},
      {R"(<font><sz x="1" val="11"/></font>)", "<font ><sz val=11;x=1/></font>"},
      // pairs sort as "name=value" texts, not by name
      {R"(<font><e a="1" a-b="2"/></font>)", "<font ><e a-b=2;a=1/></font>"},
      // local names only
      {R"(<x:font xmlns:x="u"><x:b y:v="1"/></x:font>)", "<font x=u><b v=1/></font>"},
      // whitespace between children is kept; comments and instructions are not
      {"<font>\n  <b/><!-- c --><?pi x?>\n</font>", "<font >\n  <b />\n</font>"},
      // text references resolved, attribute values raw
      {R"(<font><n v="a&amp;b">x&lt;&#x41;&nbsp;<![CDATA[<c>]]></n></font>)",
       "<font ><n v=a&amp;b>x<A&nbsp;<c></n></font>"},
      {"<font/>", "<font />"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.font);
    StyleList list = parse_ok(sheet("<fonts>" + c.font + "</fonts><cellXfs><xf/></cellXfs>"));
    EXPECT_EQ(format_at(list, 0).font, c.text);
  }

  // The xml of an empty-element xf and of an xf without content is the same (empty).
  StyleList xfs =
      parse_ok(sheet(R"(<cellXfs><xf applyFill="1"/><xf applyFill="1"></xf><xf applyFill="1">)"
                     R"(<alignment wrapText="1" horizontal="center"/></xf></cellXfs>)"));
  ASSERT_EQ(xfs.size(), 3u);
  EXPECT_EQ(xfs[0].hash, xfs[1].hash);
  EXPECT_EQ(format_at(xfs, 1).nested, "base=|");
  EXPECT_EQ(format_at(xfs, 2).nested, "base=|<alignment horizontal=center;wrapText=1/>");
  EXPECT_EQ(format_at(xfs, 2).attrs, "applyFill=1");
}

TEST(Styles, SourceSpellingThatChangesNoHash) {
  // Attribute order and namespace prefixes do not reach any text.
  StyleList a = parse_ok(sheet(
      R"(<fonts><font><sz val="11" rgb="1"/></font></fonts>)"
      R"(<cellXfs><xf fontId="0" applyFont="1" applyFill="0"><alignment a="1" b="2"/></xf></cellXfs>)"));
  StyleList b = parse_ok(
      R"(<s:styleSheet xmlns:s="u"><s:fonts><s:font><s:sz rgb="1" val="11"/></s:font></s:fonts>)"
      R"(<s:cellXfs><s:xf applyFill="0" applyFont="1" fontId="0"><s:alignment b="2" a="1"/>)"
      R"(</s:xf></s:cellXfs></s:styleSheet>)");
  EXPECT_EQ(a[0].hash, b[0].hash);
  // while indentation inside an element does
  StyleList c = parse_ok(sheet(
      R"(<fonts><font> <sz val="11" rgb="1"/></font></fonts>)"
      R"(<cellXfs><xf fontId="0" applyFont="1" applyFill="0"><alignment a="1" b="2"/></xf></cellXfs>)"));
  EXPECT_NE(a[0].hash, c[0].hash);
}

TEST(Styles, SignatureHashesEveryPiece) {
  const std::string base_xfs =
      R"(<cellStyleXfs><xf fontId="0"/><xf fontId="0" applyFont="1"/></cellStyleXfs>)";
  const std::string fonts = "<fonts><font><b/></font><font><i/></font></fonts>";
  // Each format differs from the first in one piece of its signature.
  StyleList list = parse_ok(sheet(fonts + base_xfs +
                                  "<cellXfs>"
                                  R"(<xf xfId="0"/>)"
                                  R"(<xf xfId="1"/>)"
                                  R"(<xf xfId="0" fontId="1"/>)"
                                  R"(<xf xfId="0" fillId="1"/>)"
                                  R"(<xf xfId="0" borderId="1"/>)"
                                  R"(<xf xfId="0" numFmtId="1"/>)"
                                  R"(<xf xfId="0" applyFont="1"/>)"
                                  R"(<xf xfId="0"><protection/></xf>)"
                                  R"(<xf/>)"
                                  "</cellXfs>"));
  ASSERT_EQ(list.size(), 9u);
  std::vector<uint64_t> hashes;
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(i);
    Format f = format_at(list, i);
    const ResolvedStyle& s = list[i];
    std::string description;
    if (s.base != kNoBaseStyle) {
      const ResolvedStyle& b = list.bases()[s.base];
      Format bf{std::string(list.num_fmt(b)),
                std::string(list.font(b)),
                std::string(list.fill(b)),
                std::string(list.border(b)),
                std::string(list.attrs(b)),
                "",
                0};
      description = base_description(bf, list.xml(b));
    }
    EXPECT_EQ(f.hash, fnv1a(signature(description, f, list.xml(s))));
    for (uint64_t earlier : hashes) EXPECT_NE(f.hash, earlier);
    hashes.push_back(f.hash);
  }
}

TEST(Styles, Errors) {
  const std::string cell_xfs = "<cellXfs><xf/></cellXfs>";
  struct Case {
    std::string part;
    std::string expected;  // empty: the XML reader's own text
  };
  const Case cases[] = {
      {unclosed("<fonts><font><b/>"), "truncated style element"},
      {unclosed("<fonts><font><b>"), "truncated style element"},
      {unclosed("<cellXfs><xf><alignment/>"), "truncated style element"},
      {unclosed(R"(<numFmts><numFmt numFmtId="1" formatCode="x">)"), "truncated style element"},
      {sheet(R"(<cellXfs><xf a="1" a="2"/></cellXfs>)"), attribute_error(R"( a="1" a="2")")},
      {sheet(R"(<numFmt numFmtId="1" numFmtId="2"/>)" + cell_xfs),
       attribute_error(R"( numFmtId="1" numFmtId="2")")},
      {sheet(R"(<fonts><font><b x="1" x=1/></font></fonts>)" + cell_xfs),
       attribute_error(R"( x="1" x=1)")},
      {sheet(R"(<fonts><font x="1" x="1"></font></fonts>)" + cell_xfs),
       attribute_error(R"( x="1" x="1")")},
      {sheet(R"(<numFmt numFmtId="1" formatCode="x"><q a="1" a="1"/></numFmt>)" + cell_xfs),
       attribute_error(R"( a="1" a="1")")},
      {sheet("<fonts><font>&#0;</font></fonts>" + cell_xfs),
       "invalid character reference: 0x0 character is not permitted in XML"},
      {sheet("<cellXfs><xf>&#xD800;</xf></cellXfs>"),
       "invalid character reference: `55296` is not a valid codepoint"},
      {sheet("<fonts><font></fills></fonts>"), ""},
      {"<styleSheet><cellXfs><xf/></cellXfs>", ""},  // a missing end tag is no error
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    Result<StyleList> styles = parse_styles(c.part);
    std::string expected = c.expected.empty() ? xml_reader_error(c.part) : c.expected;
    if (expected.empty()) {
      EXPECT_OK(styles);
    } else {
      ASSERT_FALSE(styles.ok());
      EXPECT_EQ(styles.error(), expected);
    }
  }
  // Tags the scan itself does not read are not checked for repeated attributes.
  EXPECT_OK(parse_styles(sheet(R"(<dxfs a="1" a="1"/>)" + cell_xfs)));
}

TEST(Styles, CellStyleHash) {
  StyleList list = parse_ok(sheet("<cellXfs><xf/><xf applyFill=\"1\"/></cellXfs>"));
  EXPECT_EQ(cell_style_hash(list, 0), list[0].hash);
  EXPECT_EQ(cell_style_hash(list, 1), list[1].hash);
  Fnv64 two;
  two.add_u64(2);
  EXPECT_EQ(cell_style_hash(list, 2), two.value());

  StyleList single = default_style_list();
  EXPECT_EQ(cell_style_hash(single, 0), kDefaultStyleHash);
  EXPECT_EQ(cell_style_hash(single, 1), 0x89cd31291d2aefa4ULL);
}

// Many formats over one large shared text: the texts are kept once and the signatures are
// hashed without rebuilding the large text per format.
TEST(Styles, ManyFormatsOverOneLargeFontStayLinear) {
  const std::string big(1 << 20, 'x');
  const std::string font = "<font><name val=\"" + big + "\"/></font>";
  constexpr int kFormats = 20000;
  std::string cell_xfs, style_xfs;
  for (int i = 0; i < kFormats; ++i) {
    // Every cell format has its own cell-style format over the large font, so the large
    // text is fed to the hash from many different states.
    style_xfs += "<xf fontId=\"0\" n=\"" + std::to_string(i) + "\"/>";
    cell_xfs += "<xf fontId=\"0\" xfId=\"" + std::to_string(i) + "\"/>";
  }
  std::string part = sheet("<fonts>" + font + "</fonts><cellStyleXfs>" + style_xfs +
                           "</cellStyleXfs><cellXfs>" + cell_xfs + "</cellXfs>");

  auto start = std::chrono::steady_clock::now();
  StyleList list = parse_ok(part);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(list.size(), static_cast<size_t>(kFormats));
  EXPECT_LT(seconds, 20.0);
  // One copy of the font, not one per format or per base description.
  EXPECT_LT(list.pool_size(), part.size());

  for (size_t i : {size_t{0}, size_t{1}, size_t{777}, size_t{kFormats - 1}}) {
    SCOPED_TRACE(i);
    Format f = format_at(list, i);
    const ResolvedStyle& b = list.bases()[list[i].base];
    Format bf{"General", f.font, "missing:0", "missing:0", "n=" + std::to_string(i), "", 0};
    EXPECT_EQ(list.attrs(b), bf.attrs);
    std::string description = base_description(bf, "");
    EXPECT_EQ(f.hash, fnv1a(signature(description, f, "")));
    EXPECT_EQ(f.nested.size(), 5 + description.size() + 1);
  }
}

// --- reading the part from a package -----------------------------------------------------

Result<StyleList> read_from(const std::string& zip_bytes) {
  Result<zip::Archive> archive = zip::Archive::open_memory(zip_bytes);
  if (!archive.ok()) return Error{archive.error()};
  return read_styles(*archive);
}

TEST(ReadStyles, FromPackages) {
  const std::string part = sheet(R"(<cellXfs><xf numFmtId="14"/></cellXfs>)");
  struct Case {
    std::string name;
    std::string bytes;
    std::string expected;  // num_fmt of style 0, or "error: " and the text
  };
  const Case cases[] = {
      {"xl/styles.xml", part, "mm-dd-yy"},
      {"XL/styles.xml", part, "builtin:0"},
      {"xl/Styles.xml", part, "builtin:0"},
      {"xl/styles.xml", "<styleSheet>\xFF</styleSheet>",
       "error: invalid utf-8 sequence of 1 bytes from index 12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.bytes);
    testing::PackageBuilder package;
    package.add("xl/workbook.xml", "<workbook/>").add(c.name, c.bytes);
    Result<StyleList> styles = read_from(package.build());
    std::string got =
        styles.ok() ? std::string(styles->num_fmt((*styles)[0])) : "error: " + styles.error();
    EXPECT_EQ(got, c.expected);
  }
}

TEST(ReadStyles, SizeCapOnTheRecordedSize) {
  // A recorded size one above the cap fails before a byte is read: the entry's data are
  // far shorter than recorded, which a read would report.
  testing::RawArchive over;
  testing::RawEntry entry =
      testing::raw_entry("xl/styles.xml", "<styleSheet/>", zip::kMethodStored);
  entry.uncompressed_size = kMaxStylesPartSize + 1;
  over.entries.push_back(entry);
  Result<StyleList> refused = read_from(over.build());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "metadata part is too large: xl/styles.xml");

  // Exactly the cap is read.
  std::string head = sheet(R"(<cellXfs><xf numFmtId="49"/></cellXfs>)");
  std::string padded = head.substr(0, head.size() - 13);
  padded.append(kMaxStylesPartSize - head.size(), ' ');
  padded.append("</styleSheet>");
  ASSERT_EQ(padded.size(), kMaxStylesPartSize);
  testing::RawArchive at;
  at.entries.push_back(testing::raw_entry("xl/styles.xml", padded, zip::kMethodDeflated));
  Result<StyleList> read = read_from(at.build());
  ASSERT_OK(read);
  EXPECT_EQ(read->num_fmt((*read)[0]), "@");
}

}  // namespace
}  // namespace vemora
