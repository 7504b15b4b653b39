// Writers of hostile workbooks: small packages that cost a careless reader or comparison
// far more time or memory than their size, each with the sizes that set how much.
//
// Every input is a minimal package (workbook, its relationships, the worksheet and the
// parts the case needs), each part kept under the compression-ratio guard with a little
// incompressible text so that the engine reads it instead of refusing it. The writers
// stream large parts, so that an input of gigabytes expanded needs little memory to make.
//
//   const HostileCase* c = find_hostile_case("shared-string-copied-per-cell");
//   Result<EngineInputs> in = c->build(dir, {2, 500});   // a 2 MiB string in 500 cells
//   // run: vemora-engine <c->command> <in->arguments...> [< in->standard_input]
//
// Used by the end-to-end limit tests (at small sizes) and by the benchmark's generator
// (at full size, the sizes in each case's full_size).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace vemora::testing {

// What one run of the engine is given: the arguments after the command (for a comparison
// the two workbooks, the same path twice for a self-comparison), the file whose bytes go
// to standard input (a session's requests; empty for none), and the files the run writes
// (removed before each run, so that a second run writes them anew). A run given standard
// input is a session: it must answer each request line with one reply line and end with
// status 0; any other run ends with its document (status 0) or one error line (status 1).
struct EngineInputs {
  std::vector<std::string> arguments;
  std::string standard_input;
  std::vector<std::string> outputs;
};

struct HostileCase {
  std::string_view name;
  std::string_view command;          // the engine command that reads the inputs
  std::string_view parameter_names;  // e.g. "REFS CHILDREN", for usage texts
  std::vector<uint64_t> full_size;   // the sizes the benchmark runs
  // Writes the inputs into the existing directory `dir` (file names of the case's own).
  Result<EngineInputs> (*build)(const std::string& dir, std::span<const uint64_t> sizes);
};

// Every case, in a fixed order.
std::span<const HostileCase> hostile_cases();
// The case named exactly `name`; nullptr when there is none.
const HostileCase* find_hostile_case(std::string_view name);

// The writers behind the cases. Each writes complete files (a file is written under a
// temporary name and renamed into place) and fails with a text naming what went wrong.

// One shared-formula master of REFS references ("A1+A1+...") and CHILDREN children that
// each name it by index only.
Status write_shared_formula_master(const std::string& path, uint64_t refs, uint64_t children);
// One shared string of MIB mebibytes referenced by CELLS cells.
Status write_shared_string_cells(const std::string& path, uint64_t mib, uint64_t cells);
// Two workbooks of CELLS cells whose style changes from a short font to one whose name is
// KIB kibibytes long.
Status write_long_font_styles(const std::string& before, const std::string& after, uint64_t kib,
                              uint64_t cells);
// Two workbooks whose shared-formula masters of REFS references differ in their last
// character, each with CHILDREN children.
Status write_differing_shared_formulas(const std::string& before, const std::string& after,
                                       uint64_t refs, uint64_t children);
// Two workbooks whose one shared-formula master of about KIB kibibytes (relative and
// absolute references) has CHILDREN children, each at its own distance from it (one a
// row). With `changed` the after side's master differs in its last character; otherwise
// the two workbooks are alike.
Status write_shared_formula_distances(const std::string& before, const std::string& after,
                                      uint64_t kib, uint64_t children, bool changed);
// A macro project whose MODULES modules all name one module stream of MIB mebibytes, the
// source at its very end.
Status write_modules_sharing_a_stream(const std::string& path, uint64_t modules, uint64_t mib);
// A macro project of MODULES modules whose names of NAME_BYTES bytes differ only in their
// last six characters.
Status write_alike_module_names(const std::string& path, uint64_t modules, uint64_t name_bytes);
// SHEETS sheets of the sheet list naming one worksheet part of CELLS empty cells.
Status write_sheets_naming_one_part(const std::string& path, uint64_t sheets, uint64_t cells);
// Two workbooks of SHEETS sheets whose only cells are A1 and the grid's last cell, with
// different values on the two sides. With `own_parts` every sheet has a part of its own;
// otherwise every sheet names the one part.
Status write_far_cell_sheets(const std::string& before, const std::string& after, uint64_t sheets,
                             bool own_parts);
// A pair large enough for the streamed comparison: the before side's CELLS rows each hold
// one shared string of MIB mebibytes; the after side's worksheet starts with BLANK_MIB
// mebibytes of empty elements before the same rows.
Status write_streamed_long_cells(const std::string& before, const std::string& after, uint64_t mib,
                                 uint64_t cells, uint64_t blank_mib);
// A shared-string table of ITEMS empty items.
Status write_empty_shared_strings(const std::string& path, uint64_t items);
// A workbook with one part `part_name` of MIB mebibytes of one repeated character.
Status write_huge_part(const std::string& path, std::string_view part_name, uint64_t mib);
// A workbook whose worksheet extension holds COUNT elements of a namespace prefixed "c"
// (`<c:a>x</c:a>`), none followed by a cell end tag, and a changes file naming its A1.
Status write_cell_tags_without_end_tags(const std::string& path, const std::string& changes,
                                        uint64_t count);
// A workbook whose fills collection holds COUNT fill start tags that never end, and a
// changes file naming its A1.
Status write_unclosed_fills(const std::string& path, const std::string& changes, uint64_t count);
// One formula naming 65 different 100 x 100 ranges, the last one then repeated REPEATS times.
Status write_repeated_range_formula(const std::string& path, uint64_t repeats);
// A shared-formula master of REPEATS terms "A1+" and CHILDREN children, one a row below it.
Status write_long_shared_master(const std::string& path, uint64_t repeats, uint64_t children);
// The shapes of three versions whose merge must compare or write long shared formulas.
enum class FormulaCostShape {
  // SIZE sheets, each of 1100 rows: base fills B1:B1100 with one master of 6000
  // references; ours typed a value over B1 and its save made B2 the master with its first
  // reference changed, so that every cell of B reads otherwise on ours; theirs adds
  // column C.
  kComparedMasters,
  // SIZE sheets, each: base holds row 1; ours and theirs both append 2000 rows, each side's
  // a group under a master of 3000 references in B2, with different values in A, so that
  // the rows are kept from both sides and the groups' cells move away from their masters.
  kKeptGroups,
  // One sheet: both sides append SIZE rows as above, under a master of 200 references
  // written with 2000 leading zeros each (long to read, a few bytes once moved).
  kLeadingZeros,
};
// Writes the three versions of `shape` at SIZE; every sheet of a version has its own part,
// all holding the same worksheet.
Status write_formula_cost_versions(const std::string& base, const std::string& ours,
                                   const std::string& theirs, FormulaCostShape shape,
                                   uint64_t size);
// Two workbooks whose column B of ROWS rows is filled from one shared-formula master of about
// LENGTH bytes that opens with a whole-row range ("SUM($1:1)+A1*2+A1*2+..."), so that every
// child moves the range's end; column A holds numbers, A1 1 before and 2 after.
Status write_whole_row_range_children(const std::string& before, const std::string& after,
                                      uint64_t rows, uint64_t length);
// A table session's requests: BIG rows under one blank key on both sides, then LONE keys
// found on one side only, sent 5000 rows a request; then finish and close.
Status write_one_large_key_session(const std::string& requests, uint64_t big, uint64_t lone);
// A workbook whose worksheet and styles parts bind the spreadsheet namespace to one prefix
// of PREFIX bytes and name every element with it, and a changes file naming its A1.
Status write_long_prefix_workbook(const std::string& path, const std::string& changes,
                                  uint64_t prefix);
// Three versions of a worksheet prefixed so: base has row 1, ours and theirs each add a
// different row 2, so that the merge keeps both.
Status write_long_prefix_versions(const std::string& base, const std::string& ours,
                                  const std::string& theirs, uint64_t prefix);
// A 500 x 200 grid whose cells all show one shared string of CHARS characters, and a
// workbook session's requests: compare it with itself, a viewport of the whole grid, a
// page of changes, close.
Status write_long_text_viewport(const std::string& path, const std::string& requests,
                                uint64_t chars);

}  // namespace vemora::testing
