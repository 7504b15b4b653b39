#include "testing/public_shapes.hpp"

namespace vemora::testing {

namespace {

constexpr std::string_view kDeclaration =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
constexpr std::string_view kRelationshipsNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

std::string root(std::string_view name) {
  std::string out(kDeclaration);
  out.append("<x:").append(name).append(" xmlns:x=\"").append(kSpreadsheetNs);
  out.append("\" xmlns:r=\"").append(kRelationshipsNs).append("\">");
  return out;
}

}  // namespace

std::string prefixed_worksheet(std::string_view sheet_data) {
  return root("worksheet") + "<x:dimension ref=\"A1:C3\"/><x:sheetData>" + std::string(sheet_data) +
         "</x:sheetData><x:pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" "
         "header=\"0.3\" footer=\"0.3\"/></x:worksheet>";
}

WorkbookBuilder prefixed_workbook(std::string_view sheet_data,
                                  const std::vector<std::string>& strings) {
  std::string table = root("sst");
  table.insert(table.size() - 1, " count=\"" + std::to_string(strings.size()) +
                                     "\" uniqueCount=\"" + std::to_string(strings.size()) + "\"");
  for (const std::string& text : strings) {
    table += "<x:si><x:t>" + xml_escape(text) + "</x:t></x:si>";
  }
  table += "</x:sst>";

  const std::string styles =
      root("styleSheet") +
      "<x:fonts count=\"2\"><x:font><x:sz val=\"11\"/><x:name val=\"Calibri\"/></x:font>"
      "<x:font><x:b/><x:sz val=\"11\"/><x:name val=\"Calibri\"/></x:font></x:fonts>"
      "<x:fills count=\"2\"><x:fill><x:patternFill patternType=\"none\"/></x:fill>"
      "<x:fill><x:patternFill patternType=\"gray125\"/></x:fill></x:fills>"
      "<x:borders count=\"1\"><x:border><x:left/><x:right/><x:top/><x:bottom/><x:diagonal/>"
      "</x:border></x:borders>"
      "<x:cellStyleXfs count=\"1\"><x:xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
      "borderId=\"0\"/></x:cellStyleXfs>"
      "<x:cellXfs count=\"3\"><x:xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" "
      "xfId=\"0\"/><x:xf numFmtId=\"14\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
      "applyNumberFormat=\"1\"/><x:xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" "
      "xfId=\"0\" applyFont=\"1\"/></x:cellXfs>"
      "<x:cellStyles count=\"1\"><x:cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
      "</x:cellStyles></x:styleSheet>";

  WorkbookBuilder w;
  w.sheet_xml("Sheet1", prefixed_worksheet(sheet_data))
      .shared_strings_xml(table)
      .styles(styles)
      .part("xl/workbook.xml", root("workbook") +
                                   "<x:sheets><x:sheet name=\"Sheet1\" sheetId=\"1\" "
                                   "r:id=\"rId1\"/></x:sheets></x:workbook>");
  return w;
}

}  // namespace vemora::testing
