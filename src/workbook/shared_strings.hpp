// The workbook's shared-string table: every "si" entry of "xl/sharedStrings.xml" with its
// text and the FNV-1a hash of the bytes collected for it.
#pragma once

#include "support/result.hpp"
#include "support/xml_reader.hpp"
#include "support/zip_reader.hpp"
#include "workbook/cell.hpp"

namespace vemora {

// The table, empty when the package has no "xl/sharedStrings.xml" entry (exact name).
// An entry's text is the character data of its "t" elements, directly inside the "si" or
// inside its rich-text runs "r", references resolved and CDATA kept; phonetic runs and
// white space between child elements are not part of it. An empty-element "si" is an
// entry with the empty text.
// Errors: the archive reader's, the XML reader's and resolve_general_ref's texts.
Result<SharedStringTable> read_shared_strings(const zip::Archive& package);

// The same over the bytes of a shared-string part, read with the XML reader's `options`.
// Entries written the usual way are read whole (whole_string_reader.hpp) unless
// `whole_entries` is off, when everything goes through the XML events; the two agree on
// every input.
Result<SharedStringTable> parse_shared_strings(ByteStream& part, xml::ReaderOptions options = {},
                                               bool whole_entries = true);

}  // namespace vemora
