// The cell stream's fast path: a whole cell element written the usual way ("<c r=.. s=..
// t=..>", an optional plain "f", an optional "v", "</c>") is read straight from the XML
// reader's buffer instead of event by event.
//
// It must agree with the event path in cell_stream.cpp: for every cell it takes, it gives
// the same Cell or the same error as the events would, and it leaves every other cell
// untouched for them. Two things hold it to that: the test
// CellStream.WholeCellReadingAgreesWithTheEvents (tests/workbook/cell_stream_test.cpp),
// which reads generated cells both ways, and the fuzz target package_fuzz, which reads
// worksheets through the stream. A change here or in the event path runs both.
//
//   Status failure;
//   switch (take_plain_cell(reader, reader.buffered(), state, strings, cell, failure)) {
//     case PlainCell::Taken:    ...the cell is in `cell`, the reader past it
//     case PlainCell::Failed:   ...`failure` holds the error the events would give
//     case PlainCell::NotPlain: ...read the cell's events
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/result.hpp"
#include "support/xml_reader.hpp"
#include "workbook/cell.hpp"
#include "workbook/cell_stream.hpp"
#include "workbook/shared_strings.hpp"

namespace vemora {

enum class PlainCell : uint8_t { Taken, NotPlain, Failed };

// A whole cell element at the front of `buffered` (the reader's unread bytes, which start
// with "<c" and a blank), when it is written the usual way: "<c" with plain attributes,
// then nothing, or an optional plain formula and an optional value without references, in
// that order with nothing between, and "</c>"; or an empty tag. Taken: the cell is in
// `out` and the reader has consumed it. Failed: `failure` holds the error. Everything
// else, including a cell that runs past the buffered bytes, is NotPlain and left untouched.
PlainCell take_plain_cell(xml::Reader& reader, std::string_view buffered, CellReader& state,
                          const SharedStringTable& strings, Cell& out, Status& failure);

// The length of a whole cell element at the front of `bytes` (the unread bytes of an XML
// reader) that holds nothing but formula and value text: "<c" and its tag, any number of
// "f" and "v" elements of text without markup or references, and "</c>"; or an empty
// "c" tag. 0 for anything else. Its attributes are not looked at. A reader that has no
// use for cells may consume that many bytes instead of reading their events, which hold
// no other element and nothing the XML reader would fault (it must check can_open(2, 2)).
size_t plain_cell_length(std::string_view bytes);

}  // namespace vemora
