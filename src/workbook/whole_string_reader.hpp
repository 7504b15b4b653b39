// The shared-string reader's fast path: entries written the usual way ("<si/>",
// "<si></si>", "<si><t>text</t></si>", the "t" also as <t xml:space="preserve">) are read
// straight from the XML reader's buffer instead of event by event. A part of tens of
// millions of entries is read at about the speed of its bytes.
//
// It must agree with the event path in shared_strings.cpp: every entry it takes gives the
// same text and hash as the events would, and it leaves everything else to them. Two
// things hold it to that: the test SharedStrings.WholeEntryReadingAgreesWithTheEvents
// (tests/workbook/shared_strings_test.cpp), which reads generated parts both ways, and the
// fuzz target package_fuzz, which reads every shared-string part both ways. A change here
// or in the event path runs both.
#pragma once

#include <cstddef>
#include <string>

#include "support/xml_reader.hpp"
#include "workbook/cell.hpp"

namespace vemora {

// Takes the entries written the usual way at the front of the reader's unread bytes, one
// after another (blanks between them included), appends them to `table` and consumes
// them; stops before anything else, and before an entry that runs past the buffered
// bytes or would open more elements than the reader allows. Only for a reader that is
// between entries (outside every "si"). `scratch` is a buffer reused for the texts.
// Returns the number of entries taken.
size_t take_plain_entries(xml::Reader& reader, SharedStringTable& table, std::string& scratch);

}  // namespace vemora
