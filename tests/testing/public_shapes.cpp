/*
 * Builds spreadsheet parts as XML text whose elements carry a chosen namespace prefix, and packs
 * them into a one-sheet WorkbookBuilder. The tags generated here go through Names, which derives
 * both the root's declarations and the prefix on the tags from one NamespaceSpelling, so the two
 * agree within a part. The caller's rows are pasted unchanged and must already use the same
 * prefix; with_prefix can make them from plain rows.
 */
#include "testing/public_shapes.hpp"

namespace vemora::testing {

namespace {

constexpr std::string_view kDeclaration =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
constexpr std::string_view kRelationshipsNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Writes element names with the spelling's prefix.
class Names {
 public:
  // The colon is stored with the prefix: "x" becomes "x:", and an empty prefix stays empty, so the
  // tag methods need no separate case for it.
  explicit Names(const NamespaceSpelling& spelling)
      : spelling_(spelling),
        prefix_(spelling.prefix.empty() ? std::string() : spelling.prefix + ":") {}

  // "<P:name" + rest.
  std::string open(std::string_view name, std::string_view rest = ">") const {
    // `rest` has to finish the tag itself: "/>" gives an empty element, while the default leaves
    // it open for a matching close().
    return "<" + prefix_ + std::string(name) + std::string(rest);
  }
  // "</P:name>".
  std::string close(std::string_view name) const {
    return "</" + prefix_ + std::string(name) + ">";
  }

  // The root's start tag, with the namespace declarations and `attributes` (each with its
  // leading space).
  std::string root(std::string_view name, std::string_view attributes = "") const {
    std::string out(kDeclaration);
    out += "<" + prefix_ + std::string(name);
    // Bare elements need the default binding. The prefix "a" with also_default gets both bindings,
    // and "x" alone gets only xmlns:x.
    if (spelling_.prefix.empty() || spelling_.also_default) {
      out.append(" xmlns=\"").append(kSpreadsheetNs).append("\"");
    }
    if (!spelling_.prefix.empty()) {
      out.append(" xmlns:").append(spelling_.prefix).append("=\"").append(kSpreadsheetNs);
      out.append("\"");
    }
    // The workbook part's r:id attribute needs this binding. A spelling must therefore not use "r"
    // as its own prefix, or the root would declare xmlns:r twice.
    out.append(" xmlns:r=\"").append(kRelationshipsNs).append("\"");
    out.append(attributes).append(">");
    return out;
  }

 private:
  // Held by reference, so the spelling must outlive this object.
  const NamespaceSpelling& spelling_;
  std::string prefix_;
};

}  // namespace

std::string prefixed_worksheet(std::string_view sheet_data, const NamespaceSpelling& spelling) {
  const Names n(spelling);
  // The dimension is fixed at A1:C3, whatever cells the rows hold.
  return n.root("worksheet") + n.open("dimension", " ref=\"A1:C3\"/>") + n.open("sheetData") +
         std::string(sheet_data) + n.close("sheetData") +
         n.open("pageMargins",
                " left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
                "footer=\"0.3\"/>") +
         n.close("worksheet");
}

std::string prefixed_shared_strings(const std::vector<std::string>& strings,
                                    const NamespaceSpelling& spelling) {
  const Names n(spelling);
  const std::string count = std::to_string(strings.size());
  std::string table = n.root("sst", " count=\"" + count + "\" uniqueCount=\"" + count + "\"");
  // Order and duplicates are kept, so a shared-string cell with value 2 means strings[2]. An empty
  // list gives a table without items and a count of 0.
  for (const std::string& text : strings) {
    table += n.open("si") + n.open("t") + xml_escape(text) + n.close("t") + n.close("si");
  }
  return table + n.close("sst");
}

std::string with_prefix(std::string_view data, std::string_view prefix) {
  if (prefix.empty()) return std::string(data);
  std::string out;
  out.reserve(data.size() * 2);
  // Each "<" is taken as the start of an element's tag, so the data must hold no XML declaration
  // or comment; those would get the prefix too.
  for (size_t i = 0; i < data.size(); ++i) {
    out.push_back(data[i]);
    if (data[i] != '<') continue;
    // In a closing tag the slash is copied first, and i moves past it, so that the prefix lands
    // behind it: "/row" becomes "/x:row".
    if (i + 1 < data.size() && data[i + 1] == '/') out.push_back(data[++i]);
    out.append(prefix).push_back(':');
  }
  return out;
}

std::string with_spaced_equals(std::string_view data) {
  std::string out;
  out.reserve(data.size() * 2);
  for (size_t i = 0; i < data.size(); ++i) {
    // Only an equals sign directly before a quote counts as an attribute's, so the one in a
    // formula like A1=2 is copied as it is. Text such as A1="x" does match and gets the spaces.
    const bool attribute =
        data[i] == '=' && i + 1 < data.size() && (data[i + 1] == '"' || data[i + 1] == '\'');
    if (attribute) {
      out.append(" = ");
    } else {
      out.push_back(data[i]);
    }
  }
  return out;
}

WorkbookBuilder prefixed_workbook(std::string_view sheet_data,
                                  const std::vector<std::string>& strings,
                                  const NamespaceSpelling& spelling) {
  const Names n(spelling);
  const std::string table = prefixed_shared_strings(strings, spelling);

  // Both fonts share this; the second is made bold by the b element put ahead of it.
  const std::string font = n.open("sz", " val=\"11\"/>") + n.open("name", " val=\"Calibri\"/>");
  // A cell's s attribute is a position in cellXfs: s="1" reaches numFmtId 14, and s="2" reaches
  // fontId 1, the bold font. The count attributes are literals and have to change together with
  // the elements they count.
  const std::string styles =
      n.root("styleSheet") + n.open("fonts", " count=\"2\">") + n.open("font") + font +
      n.close("font") + n.open("font") + n.open("b", "/>") + font + n.close("font") +
      n.close("fonts") + n.open("fills", " count=\"2\">") + n.open("fill") +
      n.open("patternFill", " patternType=\"none\"/>") + n.close("fill") + n.open("fill") +
      n.open("patternFill", " patternType=\"gray125\"/>") + n.close("fill") + n.close("fills") +
      n.open("borders", " count=\"1\">") + n.open("border") + n.open("left", "/>") +
      n.open("right", "/>") + n.open("top", "/>") + n.open("bottom", "/>") +
      n.open("diagonal", "/>") + n.close("border") + n.close("borders") +
      n.open("cellStyleXfs", " count=\"1\">") +
      n.open("xf", " numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>") +
      n.close("cellStyleXfs") + n.open("cellXfs", " count=\"3\">") +
      n.open("xf", " numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>") +
      n.open("xf",
             " numFmtId=\"14\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
             "applyNumberFormat=\"1\"/>") +
      n.open("xf",
             " numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
             "applyFont=\"1\"/>") +
      n.close("cellXfs") + n.open("cellStyles", " count=\"1\">") +
      n.open("cellStyle", " name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>") + n.close("cellStyles") +
      n.close("styleSheet");

  WorkbookBuilder w;
  // The handwritten xl/workbook.xml replaces the generated one, but its relationships part is
  // still generated, so rId1 must stay the id that the builder gives the first sheet.
  w.sheet_xml("Sheet1", prefixed_worksheet(sheet_data, spelling))
      .shared_strings_xml(table)
      .styles(styles)
      .part("xl/workbook.xml",
            n.root("workbook") + n.open("sheets") +
                n.open("sheet", " name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/>") +
                n.close("sheets") + n.close("workbook"));
  return w;
}

}  // namespace vemora::testing
