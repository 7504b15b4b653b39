/*
 * Checks how a worksheet's comments are gathered into one map from cell reference to a string of
 * author, text and kind. Each test writes a worksheet, its relationships part and its comment
 * parts into a package in memory, and read() passes the opened archive to the reader. The
 * relationships part steers the outcome: it names the comment parts, its order settles which text
 * a cell keeps, and its types supply the kind word. Failures come back as error text, which is
 * compared word for word.
 */
#include "workbook/comments.hpp"

#include <gtest/gtest.h>

#include "testing/assert_ok.hpp"
#include "testing/package_builder.hpp"

namespace vemora {
namespace {

using testing::PackageBuilder;

constexpr const char* kSheetPath = "xl/worksheets/sheet1.xml";
constexpr const char* kRelsPath = "xl/worksheets/_rels/sheet1.xml.rels";
constexpr const char* kCommentsType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments";
constexpr const char* kThreadedType =
    "http://schemas.microsoft.com/office/2017/10/relationships/threadedComment";

// Relationships built here share one Id, so no case can rest on Ids being distinct. The extra text
// is pasted right after the closing quote of the target and must bring its own leading space.
std::string rel(const std::string& type, const std::string& target, const std::string& extra = "") {
  return "<Relationship Id=\"r\" Type=\"" + type + "\" Target=\"" + target + "\"" + extra + "/>";
}

// The opening tag is 84 bytes long, and the reader's error positions count from its start, so
// changing the tag shifts the position expected in the Errors test.
std::string rels(const std::string& relationships) {
  return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
         relationships + "</Relationships>";
}

// Author 0 is Kim here, yet the expected strings carry the authorId as written, such as 0, and not
// the name from this list.
std::string legacy(const std::string& comments) {
  return "<comments><authors><author>Kim</author></authors><commentList>" + comments +
         "</commentList></comments>";
}

std::string threaded(const std::string& comments) {
  return "<ThreadedComments>" + comments + "</ThreadedComments>";
}

// The archive lives only for this call, so callers use the returned map after the archive is gone.
Result<CommentMap> read(const PackageBuilder& builder, std::string_view sheet_path = kSheetPath) {
  auto archive = zip::Archive::open_memory(builder.build());
  EXPECT_OK(archive);
  return read_sheet_comments(*archive, sheet_path);
}

TEST(Comments, LegacyAndThreadedTexts) {
  PackageBuilder builder;
  // The first target is relative to the worksheet's folder: from xl/worksheets, ../comments1.xml
  // means xl/comments1.xml. The second starts with a slash and counts from the package root.
  builder.add(kSheetPath, "<worksheet/>")
      .add(kRelsPath, rels(rel(kCommentsType, "../comments1.xml") +
                           rel(kThreadedType, "/xl/threadedComments/threadedComment1.xml")))
      .add("xl/comments1.xml",
           legacy(R"(<comment ref="B3" authorId="0"><text><r><rPr><b/></rPr><t>Kim:</t></r>)"
                  R"(<r><t xml:space="preserve">)"
                  "\n"
                  R"(Check &amp; &#65;&#x42;</t></r></text></comment>)"
                  R"(<comment ref="C1" authorId=""><text><t>no author</t></text></comment>)"
                  R"(<comment ref="C2"><text><t><![CDATA[hidden]]>seen</t></text></comment>)"
                  R"(<comment ref="C3"/>)"
                  R"(<comment authorId="0"><text><t>no ref</t></text></comment>)"
                  R"(<x:comment ref="D4" authorId="1" x:authorId="2"><t>prefixed</t></x:comment>)"))
      .add("xl/threadedComments/threadedComment1.xml",
           threaded(R"(<threadedComment ref="E5" personId="{p1}"><text>Done</text>)"
                    R"(</threadedComment>)"
                    R"(<threadedComment ref="F6" personId="p1"><text>first</text>)"
                    R"(</threadedComment>)"
                    R"(<threadedComment ref="F6" personId="p2"><text>reply</text>)"
                    R"(</threadedComment>)"));
  auto comments = read(builder);
  ASSERT_OK(comments);
  // B3 joins the text of its two runs and resolves the references, so &#65;&#x42; becomes AB. An
  // empty authorId leaves out the author and its colon, CDATA is dropped, and a comment without
  // text (C3) or without a ref makes no entry. D4 has authorId 1 and x:authorId 2: prefixes are
  // ignored and the later one wins. F6 occurs twice in the part, and the reply replaces the first
  // text.
  const CommentMap expected = {
      {"B3", "0:Kim:\nCheck & AB:legacy"},
      {"C1", "no author:legacy"},
      {"C2", "seen:legacy"},
      {"D4", "2:prefixed:legacy"},
      {"E5", "{p1}:Done:threaded"},
      {"F6", "p2:reply:threaded"},
  };
  EXPECT_EQ(*comments, expected);
}

TEST(Comments, LaterRelationshipWinsPerCell) {
  // The t element sits directly in the comment here, without a text element around it, and is read
  // all the same.
  const std::string legacy_part = legacy(R"(<comment ref="A1"><t>note</t></comment>)"
                                         R"(<comment ref="A2"><t>only note</t></comment>)");
  const std::string threaded_part = threaded(R"(<threadedComment ref="A1"><t>thread</t>)"
                                             R"(</threadedComment>)");
  struct Case {
    std::string relationships;
    CommentMap expected;
  };
  const std::string to_legacy = rel(kCommentsType, "../comments1.xml");
  const std::string to_threaded = rel(kThreadedType, "../threadedComments/t1.xml");
  // In the first case the legacy part sets A1 and A2, then the threaded part replaces A1 alone,
  // because it has no A2. Swapping the two relationships makes the legacy note the last word on
  // A1. The type in capitals, urn:X/COMMENTS, still counts as a comments type, while urn:other
  // selects nothing.
  const Case cases[] = {
      {to_legacy + to_threaded, {{"A1", "thread:threaded"}, {"A2", "only note:legacy"}}},
      {to_threaded + to_legacy, {{"A1", "note:legacy"}, {"A2", "only note:legacy"}}},
      // A part named again later applies again, over what came between.
      {to_legacy + to_threaded + to_legacy, {{"A1", "note:legacy"}, {"A2", "only note:legacy"}}},
      // The same part under a threaded type takes that kind word.
      {to_legacy + rel(kThreadedType, "../comments1.xml"),
       {{"A1", "note:threaded"}, {"A2", "only note:threaded"}}},
      {rel("urn:X/COMMENTS", "../comments1.xml"),
       {{"A1", "note:legacy"}, {"A2", "only note:legacy"}}},
      {rel("urn:other", "../comments1.xml"), {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relationships);
    PackageBuilder builder;
    builder.add(kSheetPath, "<worksheet/>")
        .add(kRelsPath, rels(c.relationships))
        .add("xl/comments1.xml", legacy_part)
        .add("xl/threadedComments/t1.xml", threaded_part);
    auto comments = read(builder);
    ASSERT_OK(comments);
    EXPECT_EQ(*comments, c.expected);
  }
}

TEST(Comments, Errors) {
  const std::string comments_part = legacy(R"(<comment ref="A1"><t>x</t></comment>)");
  struct Case {
    std::string relationships;  // "-" for no relationships part
    std::string comments_part;
    std::string expected;  // error text, or the number of comments read
  };
  // Positions are byte offsets into the part. The unclosed Relationship is found at 98, which is
  // 84 bytes of opening tag plus 14 for the element itself. In the comments part, 10 bytes of
  // comments tag and 18 of comment tag give 28, and the stray byte after a lone comment tag is at
  // 18. A target that climbs out of the package fails the read even when its type has nothing to
  // do with comments.
  const Case cases[] = {
      {"-", comments_part, "0"},
      {rel(kCommentsType, "../comments1.xml"), comments_part, "1"},
      {rel(kCommentsType, "../missing.xml"), comments_part, "specified file not found in archive"},
      {rel("urn:image", "../../../x.xlsx") + rel(kCommentsType, "../comments1.xml"), comments_part,
       "unsafe relationship target"},
      // An external target is no package path, however far it climbs.
      {rel("urn:hyperlink", "../../../x.xlsx", " TargetMode=\"External\"") +
           rel(kCommentsType, "../comments1.xml"),
       comments_part, "1"},
      // A relationship without a type or a target is ignored.
      {R"(<Relationship Target="../../../x"/><Relationship Type="urn:comments"/>)", comments_part,
       "0"},
      {"<Relationship>", comments_part,
       "mismatched end tag: expected `</Relationship>`, found `</Relationships>` at position 98"},
      {R"(<Relationship Type="a" Type="b" Target="c"/>)", comments_part,
       "attribute `Type` is repeated"},
      {rel(kCommentsType, "../comments1.xml"), "<comments><comment ref=\"A1\"></comments>",
       "mismatched end tag: expected `</comment>`, found `</comments>` at position 28"},
      {rel(kCommentsType, "../comments1.xml"), R"(<comment ref="A1" ref="B1"></comment>)",
       "attribute `ref` is repeated"},
      {rel(kCommentsType, "../comments1.xml"), R"(<comment ref="A1">&#0;</comment>)",
       "invalid character reference: 0x0 character is not permitted in XML"},
      // References outside a comment are not resolved.
      {rel(kCommentsType, "../comments1.xml"), R"(<comments>&#0;</comments>)", "0"},
      {rel(kCommentsType, "../comments1.xml"), "<comment ref=\"A1\">\xC3</comment>",
       "invalid utf-8 sequence of 1 bytes from index 18"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relationships);
    PackageBuilder builder;
    // The comments part is in the package for every case, so the count of 0 without a
    // relationships part shows that parts are found through relationships and not by their names.
    builder.add(kSheetPath, "<worksheet/>").add("xl/comments1.xml", c.comments_part);
    if (c.relationships != "-") builder.add(kRelsPath, rels(c.relationships));
    auto comments = read(builder);
    // Success and failure are folded into one string, so a single expected column can hold either
    // a count or an error text.
    EXPECT_EQ(comments.ok() ? std::to_string(comments->size()) : comments.error(), c.expected);
  }
  // The worksheet path is examined even without any comment.
  auto bad_path = read(PackageBuilder().add("sheet1.xml", "<worksheet/>"), "sheet1.xml");
  // The package does hold a part of this name, so the error concerns the form of the path, which
  // has no folder, and not a part that is absent.
  ASSERT_FALSE(bad_path.ok());
  EXPECT_EQ(bad_path.error(), "invalid worksheet path");
}

}  // namespace
}  // namespace vemora
