/*
 * Pulls one protection element out of a part: each public reader opens its part and hands an XML
 * reader to a shared scan, which stops at the first matching tag, so the rest of the part is not
 * parsed.
 */
#include "workbook/protections.hpp"

#include "support/byte_stream.hpp"
#include "support/xml_reader.hpp"
#include "workbook/package.hpp"
#include "workbook/xml_text.hpp"

namespace vemora {

namespace {

constexpr std::string_view kWorkbookPart = "xl/workbook.xml";

// The canonical text of the first tag named `element` that `reader` meets.
Result<std::optional<std::string>> first_protection(xml::Reader& reader, std::string_view element) {
  while (true) {
    VEMORA_TRY_ASSIGN(xml::Event event, reader.next());
    // Reaching the end is a success with an empty optional, which keeps "no such element" apart
    // from both a read error and an element without attributes.
    if (event.kind == xml::EventKind::Eof) return std::optional<std::string>();
    if (!event.is_tag() || event.local() != element) continue;
    VEMORA_TRY_ASSIGN(std::string text, canonical_attributes(event, RepeatedNames::kKeepEach));
    return std::optional<std::string>(std::move(text));
  }
}

}  // namespace

Result<std::optional<std::string>> read_workbook_protection(const zip::Archive& package) {
  VEMORA_TRY_ASSIGN(std::string text, read_part_string(package, kWorkbookPart));
  // Declared in order of use, so that the text outlives the stream and the stream outlives the
  // reader.
  MemoryStream stream(text);
  xml::Reader reader(stream);
  return first_protection(reader, "workbookProtection");
}

Result<std::optional<std::string>> read_sheet_protection(const zip::Archive& package,
                                                         std::string_view sheet_path) {
  VEMORA_TRY_ASSIGN(zip::EntryReader entry, package.open(sheet_path));
  xml::Reader reader(entry);
  return first_protection(reader, "sheetProtection");
}

}  // namespace vemora
