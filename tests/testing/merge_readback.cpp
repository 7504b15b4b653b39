/*
 * Gives tests several views of a merged workbook: the cells as the engine reads them, the lines a
 * Python script prints, and a check of the shared formulas made straight from XML events.
 * value_lines and parsed_by_another_reader produce the same line form, escaped and sorted, so that
 * their results compare directly. The package helpers turn a failed read into a test failure and
 * return an empty or partial result, while read_worksheet_text hands the error to its caller.
 */
#include "testing/merge_readback.hpp"

#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "support/byte_stream.hpp"
#include "support/xml_reader.hpp"
#include "workbook/cell_reference.hpp"
#include "workbook/package.hpp"

namespace vemora::testing {

// Column letters are a base 26 without a zero, hence the n - 1 in both steps. Column 27 gives n =
// 28: 27 % 26 = 1 is 'B', then n = 27 / 26 = 1 is 'A', so "AB"; column 25 ends after one step as
// "Z".
std::string address_of(const Cell& c) {
  std::string ref;
  for (uint32_t n = c.column + 1; n > 0; n = (n - 1) / 26)
    ref.insert(ref.begin(), static_cast<char>('A' + (n - 1) % 26));
  return ref + std::to_string(c.row + 1);
}

std::map<std::string, std::string> sheet_values(const std::string& path, const std::string& part) {
  std::map<std::string, std::string> out;
  read_cells(path, part, [&](const Cell& c) { out[address_of(c)] = c.value(); });
  return out;
}

std::map<std::string, std::string> sheet_formulas(const std::string& path,
                                                  const std::string& part) {
  std::map<std::string, std::string> out;
  read_cells(path, part, [&](const Cell& c) {
    if (c.has_formula) out[address_of(c)] = std::string(c.formula());
  });
  return out;
}

std::optional<std::string> part_of(const std::string& path, const std::string& name) {
  Result<zip::Archive> archive = zip::Archive::open_file(path);
  EXPECT_OK(archive);
  if (!archive.ok()) return std::nullopt;
  Result<std::optional<std::string>> bytes = read_package_part(*archive, name);
  EXPECT_OK(bytes);
  return bytes.ok() ? *bytes : std::nullopt;
}

bool another_reader() {
  // The answer is kept for the process, so Python starts at most once for it, and not at all when
  // the interpreter is absent.
  static const bool there = ::access("/usr/bin/python3", X_OK) == 0 &&
                            run_program("/usr/bin/python3", {"-c", "import openpyxl"}).status == 0;
  return there;
}

// Doubling the backslash keeps values apart: a line feed becomes \n, while a backslash followed by
// the letter n becomes \\n. The script in parsed_by_another_reader must escape alike.
std::string escaped_line_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::string> parsed_by_another_reader(const std::string& path,
                                                  const std::string& sheet) {
  // The raw string hands its backslashes to Python as written. The script replaces the backslash
  // first, or those it adds for line ends would be doubled. With -c, argv[1] is the path and
  // argv[2] the sheet name. Formulas come as text because data_only is not set.
  const std::string script = R"(import sys, zipfile, xml.dom.minidom, openpyxl
with zipfile.ZipFile(sys.argv[1]) as z:
    for name in z.namelist():
        if name.endswith(('.xml', '.rels')):
            try: xml.dom.minidom.parseString(z.read(name))
            except Exception as e: print('ill-formed', name + ':', e)
ws = openpyxl.load_workbook(sys.argv[1])[sys.argv[2]]
for row in ws.iter_rows():
    for c in row:
        if c.value is not None:
            text = str(c.value).replace('\\', '\\\\').replace('\n', '\\n').replace('\r', '\\r')
            print(c.coordinate, text)
)";
  EngineRun py = run_program("/usr/bin/python3", {"-c", script, path, sheet});
  EXPECT_EQ(py.status, 0) << py.out << py.err;
  if (py.status != 0) return {};
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(py.out);
  while (std::getline(in, line)) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Values must be spelled as Python's str prints them, so a boolean cell is "True". Sorting is by
// bytes, as in the other list: "A10 x" comes before "A2 x".
std::vector<std::string> value_lines(const Values& values) {
  std::vector<std::string> lines;
  for (const auto& [ref, value] : values) lines.push_back(ref + " " + escaped_line_value(value));
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string describe(const CellReading& reading) {
  return reading.has_formula ? reading.value + " =" + reading.formula : reading.value;
}

Result<std::map<std::string, CellReading>> read_worksheet_text(std::string_view worksheet) {
  MemoryStream bytes(worksheet);
  xml::Reader reader(bytes, worksheet_reader_options());
  CellReader state;
  const SharedStringTable strings;
  Cell c;
  std::map<std::string, CellReading> out;
  for (;;) {
    VEMORA_TRY_ASSIGN(bool more, next_cell(reader, state, strings, c));
    if (!more) break;
    CellReading& reading = out[address_of(c)];
    reading.value = std::string(c.value());
    reading.has_formula = c.has_formula;
    if (c.has_formula) reading.formula = std::string(c.formula());
  }
  return out;
}

namespace {

// A range "B2:B5" or a single cell "B2", 0-based and inclusive.
struct Range {
  CellPosition first, last;
  // Both ends count, and first must not lie after last: a range written backwards, such as
  // "B5:B2", holds no cell.
  bool holds(const CellPosition& p) const {
    return first.row <= p.row && p.row <= last.row && first.column <= p.column &&
           p.column <= last.column;
  }
};

std::optional<Range> parse_range(std::string_view text) {
  const size_t colon = text.find(':');
  Result<CellPosition> first = parse_cell_reference(text.substr(0, colon));
  Result<CellPosition> last =
      parse_cell_reference(colon == std::string_view::npos ? text : text.substr(colon + 1));
  if (!first.ok() || !last.ok()) return std::nullopt;
  return Range{*first, *last};
}

}  // namespace

// Works in one pass: a master enters the map when its element ends, so a child that comes earlier
// finds none and is reported. The cell reader would not do here, as it gives formulas already
// translated.
std::vector<std::string> shared_formula_faults(std::string_view worksheet) {
  struct Master {
    std::string cell;
    std::optional<Range> range;
  };
  std::map<std::string, Master> masters;  // by index
  std::vector<std::string> faults;

  MemoryStream bytes(worksheet);
  xml::Reader reader(bytes);
  xml::Event ev;
  std::string cell;  // the r of the cell open now; empty outside cells
  // The formula element open now, when it is a shared one: its attributes and whether
  // anything is written inside it.
  struct Formula {
    std::optional<std::string> index, ref;
    bool has_text = false;
  };
  // in_formula is true exactly while formula holds a value, which the dereferences below rely on.
  std::optional<Formula> formula;
  bool in_formula = false;

  auto finish = [&](const Formula& f) {
    const std::string at = cell.empty() ? "a cell without an address" : cell;
    if (!f.index) {
      faults.push_back(at + ": shared formula without an index");
      return;
    }
    const std::string& si = *f.index;
    Result<CellPosition> position = parse_cell_reference(cell);
    if (f.has_text) {
      // try_emplace leaves the first master in place, so later children are measured against it
      // and not against the second.
      auto [it, added] = masters.try_emplace(si);
      if (!added) {
        faults.push_back(at + ": a second master of index " + si + " (the first is " +
                         it->second.cell + ")");
        return;
      }
      it->second.cell = at;
      if (f.ref) it->second.range = parse_range(*f.ref);
      // The master stays in the map without a range, so its children are not reported for the same
      // cause. When there is a range, ref was present, which the use of *f.ref below needs.
      if (!it->second.range) {
        faults.push_back(at + ": master of index " + si + " without a readable range");
      } else if (!position.ok() || !it->second.range->holds(*position)) {
        faults.push_back(at + ": master of index " + si + " outside its range " + *f.ref);
      }
      return;
    }
    auto it = masters.find(si);
    if (it == masters.end()) {
      faults.push_back(at + ": child of index " + si + " with no master before it");
      return;
    }
    // For a master with ref "B2:B5", a child in B6 has row 5, past the last row 4, and is a fault.
    if (it->second.range && (!position.ok() || !it->second.range->holds(*position))) {
      faults.push_back(at + ": child of index " + si + " outside the range of its master " +
                       it->second.cell);
    }
  };

  for (;;) {
    if (!reader.next(ev)) {
      faults.push_back("the worksheet does not read as XML: " + reader.error_text());
      return faults;
    }
    if (ev.kind == xml::EventKind::Eof) break;
    if (ev.is_tag()) {
      const std::string_view name = ev.local();
      if (name == "c") {
        // A cell without an r must not keep the address of the cell before it.
        cell.clear();
        xml::AttributeIterator attributes = ev.attributes();
        for (;;) {
          Result<std::optional<xml::Attribute>> a = attributes.next();
          if (!a.ok() || !*a) break;
          if ((*a)->key == "r") cell = std::string((*a)->value);
        }
        // An empty element has no end event that would clear the address.
        if (ev.kind == xml::EventKind::Empty) cell.clear();
      } else if (name == "f" && !cell.empty()) {
        Formula f;
        bool shared = false;
        xml::AttributeIterator attributes = ev.attributes();
        for (;;) {
          Result<std::optional<xml::Attribute>> a = attributes.next();
          if (!a.ok() || !*a) break;
          if ((*a)->key == "t") shared = (*a)->value == "shared";
          if ((*a)->key == "si") f.index = std::string((*a)->value);
          if ((*a)->key == "ref") f.ref = std::string((*a)->value);
        }
        // Goes on to the next event; the text of an ordinary formula is then ignored, as
        // in_formula stays false.
        if (!shared) continue;
        if (ev.kind == xml::EventKind::Empty) {
          finish(f);
        } else {
          formula = f;
          in_formula = true;
        }
      }
      continue;
    }
    if (in_formula && (ev.kind == xml::EventKind::Text || ev.kind == xml::EventKind::CData ||
                       ev.kind == xml::EventKind::GeneralRef)) {
      // An entity reference counts as text even when its event carries an empty text.
      if (!ev.text.empty() || ev.kind == xml::EventKind::GeneralRef) formula->has_text = true;
    }
    if (ev.kind == xml::EventKind::End) {
      const std::string_view name = xml::local_name(ev.name);
      if (name == "f" && in_formula) {
        finish(*formula);
        formula.reset();
        in_formula = false;
      } else if (name == "c") {
        cell.clear();
      }
    }
  }
  return faults;
}

// The exit status is left to the caller, who may expect a refused merge, but an end by a signal
// fails the test at once. The resolutions file is the last argument and is passed only when given.
EngineRun MergeRunTest::merge_packages(const PackageBuilder& base, const PackageBuilder& ours,
                                       const PackageBuilder& theirs,
                                       std::optional<std::string> resolutions) {
  EXPECT_TRUE(base.write(dir_.file("base.xlsx")));
  EXPECT_TRUE(ours.write(dir_.file("ours.xlsx")));
  EXPECT_TRUE(theirs.write(dir_.file("theirs.xlsx")));
  std::vector<std::string> args = {"merge-xlsx-three-way", dir_.file("base.xlsx"),
                                   dir_.file("ours.xlsx"), dir_.file("theirs.xlsx"), out()};
  if (resolutions) args.push_back(dir_.write_file("resolutions.json", *resolutions));
  EngineRun r = run_engine(args);
  EXPECT_FALSE(r.signaled);
  // Whatever happened, no temporary output is left behind.
  for (const std::string& name : directory_names(dir_.path()))
    EXPECT_FALSE(name.ends_with(".tmp")) << name;
  return r;
}

}  // namespace vemora::testing
