// Generates large workbooks for benchmarks: numbers, shared strings, formulas (shared
// formulas included) and a few cell formats. A share of the cells can be changed and rows
// can be inserted, both at places fixed by the seed, so two runs with the same seed give a
// before/after pair:
//
//   generate_workbook before.xlsx --rows 100000 --cols 10 --seed 7
//   generate_workbook after.xlsx  --rows 100000 --cols 10 --seed 7 --changed-percent 1
//
// usage: generate_workbook OUT.xlsx --rows R --cols C [--seed S] [--changed-percent P]
//        [--change-seed S] [--changed-rows odd|even] [--inserted-rows N] [--strings-percent P]
//        [--sheets K] [--level L]
//
// --change-seed picks which cells change without changing the rest (two edits of one
// workbook: the same --seed with two change seeds). --changed-rows odd|even changes cells
// of those rows only (counting the header as row 1), so that two edits never touch one row.
//
// --level is the deflate level of the parts (6 by default, as the engine writes them; 1 is
// several times faster to generate).
//
// Row 1 is a header of shared strings; column A holds a unique row number; every fifth
// column from E on is SUM(A{row}:{previous column}{row}) in shared-formula blocks of 64 rows;
// the other columns hold numbers or shared strings. A changed cell gets a new value, a
// different formula, or a highlight format. Inserted rows go before base rows chosen by the
// seed and shift everything below them, as an inserted row does in a spreadsheet.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/zip_writer.hpp"

namespace {

using vemora::Status;
using vemora::zip::ZipWriter;

constexpr const char* kUsage =
    "usage: generate_workbook OUT.xlsx --rows R --cols C [--seed S] [--changed-percent P] "
    "[--change-seed S] [--changed-rows odd|even] [--inserted-rows N] [--strings-percent P] "
    "[--sheets K] [--level L]\n";

constexpr const char* kDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRelNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// A cell's s attribute is an index into cellXfs, so the order of its entries matters: 0 is plain,
// 1 is the bold header, 2 uses number format 4, 3 uses format 164 with a thin border, and 4 is the
// yellow highlight. The two style constants and base_style() rely on these positions, and the
// count attributes must be kept in step with the entries.
constexpr const char* kStyles =
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"#,##0.000\"/></numFmts>"
    "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
    "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
    "<fills count=\"3\"><fill><patternFill patternType=\"none\"/></fill>"
    "<fill><patternFill patternType=\"gray125\"/></fill>"
    "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFFFFF00\"/>"
    "<bgColor indexed=\"64\"/></patternFill></fill></fills>"
    "<borders count=\"2\"><border><left/><right/><top/><bottom/><diagonal/></border>"
    "<border><left style=\"thin\"/><right style=\"thin\"/><top style=\"thin\"/>"
    "<bottom style=\"thin\"/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
    "</cellStyleXfs>"
    "<cellXfs count=\"5\">"
    "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
    "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/>"
    "<xf numFmtId=\"4\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
    "applyNumberFormat=\"1\"/>"
    "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"1\" xfId=\"0\" "
    "applyNumberFormat=\"1\" applyBorder=\"1\"/>"
    "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"2\" borderId=\"1\" xfId=\"0\" applyFill=\"1\" "
    "applyBorder=\"1\"/>"
    "</cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
    "</styleSheet>";

constexpr int kHeaderStyle = 1;
constexpr int kHighlightStyle = 4;
constexpr uint64_t kFormulaBlock = 64;
// Row text is gathered up to this size before it goes to the zip writer, so the buffer does not
// grow with the number of rows.
constexpr size_t kFlushAt = 256 * 1024;

// Salts of the independent random streams.
enum Salt : uint64_t {
  // The values feed hash(), so reordering these or inserting one in the middle changes the
  // workbook made from a given seed; a new salt belongs at the end.
  kSaltInsert = 1,
  kSaltChanged,
  kSaltKind,
  kSaltString,
  kSaltValue,
};

struct Options {
  std::string out;
  // Counts the header row. main() refuses 0, which matters because SheetWriter::write() takes a
  // remainder by it.
  uint64_t rows = 0;
  uint64_t cols = 0;
  uint64_t seed = 1;
  std::optional<uint64_t> change_seed;   // which cells change; the seed when not given
  std::optional<uint64_t> changed_rows;  // 1: only odd rows change, 0: only even rows
  // Each eligible cell is drawn on its own, so the real share only comes near this figure; the
  // exact count ends up in Totals.
  double changed_percent = 0;
  uint64_t inserted_rows = 0;
  // Applies to the columns other than A and the sum columns.
  double strings_percent = 20;
  uint64_t sheets = 1;
  uint64_t level = 6;
};

// One SplitMix64 step. The added constant keeps 0 from mapping to 0, and as every operation is
// reversible, distinct inputs give distinct outputs.
uint64_t mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// A pure function of its arguments, with no generator state to advance, so changing or inserting
// one cell never disturbs the draws of another. This is what makes two runs with one seed line up.
// The nesting makes the position of an argument count: swapping a and b gives a different draw.
uint64_t hash(uint64_t seed, uint64_t sheet, uint64_t a, uint64_t b, uint64_t salt) {
  return mix(seed ^ mix(sheet ^ mix(a ^ mix(b ^ mix(salt)))));
}

// Keeps the top 53 bits, as many as a double holds exactly, and scales them into 0 up to but not
// including 1. A test of the form unit(h) * 100 < percent is therefore never true at 0 and always
// true at 100.
double unit(uint64_t h) {
  return static_cast<double>(h >> 11) * 0x1.0p-53;
}

// Takes a zero-based column. The letters are a base-26 numbering without a zero digit, hence the n
// - 1 in both places: 0 gives A, 25 gives Z, and 26 starts with n = 27, yields A, goes on with n =
// 1, yields A again, and so gives AA.
std::string column_letters(uint64_t col) {
  std::string s;
  for (uint64_t n = col + 1; n > 0; n = (n - 1) / 26) s.insert(s.begin(), char('A' + (n - 1) % 26));
  return s;
}

void append_number(std::string& out, uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Writes the shortest text that reads back as the same double, whatever the locale. That may be
// scientific notation: 100000 comes out as 1e+05, which a spreadsheet number may be.
void append_number(std::string& out, double v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Accepts only a text that is a number to its last character: an empty text, a sign, 12x and a
// value beyond 64 bits all fail.
bool parse_u64(const char* text, uint64_t& out) {
  const char* end = text + std::strlen(text);
  auto r = std::from_chars(text, end, out);
  return r.ec == std::errc() && r.ptr == end;
}

// The range test also turns away NaN, since both comparisons are false for it. The output is
// overwritten even when the call fails, so the caller must stop on false.
bool parse_percent(const char* text, double& out) {
  char* end = nullptr;
  out = std::strtod(text, &end);
  return end != text && *end == '\0' && out >= 0 && out <= 100;
}

// The shared-string table, filled in order of first use. Generated texts come from small
// families, so each family is indexed by number rather than hashed.
class SharedStrings {
 public:
  uint32_t header(uint64_t col) {
    return slot(headers_, col, [&] { return "Column " + column_letters(col); });
  }
  uint32_t item(uint64_t n) {
    return slot(items_, n, [&] { return "item-" + std::to_string(n); });
  }
  uint32_t changed_item(uint64_t n) {
    return slot(changed_, n, [&] { return "item-" + std::to_string(n) + " (changed)"; });
  }
  uint64_t uses() const { return uses_; }

  // Meaningful only once all sheets are written, because both the texts and the use count grow
  // with the cells. Texts go in unescaped, which holds as long as the families produce only
  // letters, digits, spaces, hyphens and parentheses.
  std::string xml() const {
    std::string out = kDeclaration;
    out += "<sst xmlns=\"";
    out += kMainNs;
    out += "\" count=\"" + std::to_string(uses_) + "\" uniqueCount=\"" +
           std::to_string(texts_.size()) + "\">";
    for (const std::string& t : texts_) out += "<si><t>" + t + "</t></si>";
    out += "</sst>";
    return out;
  }

 private:
  // Returns the index of text n of a family, calling make only on its first use. Families grow on
  // demand and hold -1 for a number not used yet.
  template <class Make>
  uint32_t slot(std::vector<int64_t>& family, uint64_t n, Make make) {
    // Counts every reference, repeats included, since the count attribute of the table is the
    // number of uses and uniqueCount the number of texts.
    ++uses_;
    if (family.size() <= n) family.resize(n + 1, -1);
    if (family[n] < 0) {
      family[n] = static_cast<int64_t>(texts_.size());
      texts_.push_back(make());
    }
    return static_cast<uint32_t>(family[n]);
  }

  std::vector<int64_t> headers_, items_, changed_;
  // The position of a text here is the index that cells refer to, so entries are only ever
  // appended.
  std::vector<std::string> texts_;
  uint64_t uses_ = 0;
};

// Summed over all sheets; cells includes the header cells, and inserted counts rows rather than
// cells.
struct Totals {
  uint64_t cells = 0;
  uint64_t changed = 0;
  uint64_t inserted = 0;
};

// Writes one worksheet part, row by row, as the current entry of the zip writer. It keeps
// references to everything passed in, so those objects must outlive it. The string table and
// totals are shared between sheets, while shared-formula numbers start again with each writer.
class SheetWriter {
 public:
  SheetWriter(const Options& o, uint64_t sheet, ZipWriter& zip, SharedStrings& strings,
              Totals& totals)
      : o_(o), sheet_(sheet), zip_(zip), strings_(strings), totals_(totals) {
    for (uint64_t c = 0; c < o.cols; ++c) letters_.push_back(column_letters(c));
    // Numbers the sum columns 0, 1, 2 and so on from the left, for use in the shared-formula
    // index; the 0 stored for other columns is never read.
    for (uint64_t c = 0; c < o.cols; ++c)
      if (is_formula_column(c))
        formula_index_.push_back(formula_columns_++);
      else
        formula_index_.push_back(0);
    prefix_.resize(o.cols + 1);
    // The pool is far smaller than the number of string cells in a large sheet, so texts repeat.
    // It depends on the row count, so a before/after pair needs the same --rows to draw the same
    // texts.
    string_pool_ = std::max<uint64_t>(100, o.rows / 10);
  }

  Status write(const std::string& part) {
    // Insertions go before the base rows 1..rows-1 (never before the header) or at the end.
    std::vector<uint64_t> positions;
    // Each position lies in 1 to rows, where rows itself means after the last base row. Positions
    // may repeat, and after sorting an inserted row is known by its place in the list. With 4 rows
    // and positions 2, 2, 4 the output is header, base 1, inserted 0, inserted 1, base 2, base 3,
    // inserted 2.
    for (uint64_t k = 0; k < o_.inserted_rows; ++k)
      positions.push_back(1 + hash(o_.seed, sheet_, k, 0, kSaltInsert) % o_.rows);
    std::sort(positions.begin(), positions.end());
    // Must be set before the first row is written, as row() cuts the last shared-formula block off
    // at this row.
    total_rows_ = o_.rows + o_.inserted_rows;

    VEMORA_TRY(zip_.begin_entry(part));
    buf_ = kDeclaration;
    buf_ += "<worksheet xmlns=\"";
    buf_ += kMainNs;
    buf_ += "\" xmlns:r=\"";
    buf_ += kRelNs;
    buf_ += "\"><dimension ref=\"A1:" + letters_.back();
    append_number(buf_, total_rows_);
    buf_ += "\"/><sheetData>";

    uint64_t out_row = 0;
    size_t next = 0;
    for (uint64_t b = 0; b < o_.rows; ++b) {
      for (; next < positions.size() && positions[next] == b; ++next)
        VEMORA_TRY(row(out_row++, next, true));
      VEMORA_TRY(row(out_row++, b, false));
    }
    // What remains are the positions equal to rows, which the loop above never reaches.
    for (; next < positions.size(); ++next) VEMORA_TRY(row(out_row++, next, true));

    buf_ += "</sheetData></worksheet>";
    // The last rows are usually still below the flush size, so they have to be written out before
    // the entry is closed.
    VEMORA_TRY(zip_.write(buf_));
    buf_.clear();
    return zip_.end_entry();
  }

 private:
  // True for E, J, O and every fifth column after, so at least four columns stand to the left of a
  // sum.
  bool is_formula_column(uint64_t c) const { return c >= 4 && c % 5 == 4; }

  // Depends on the column alone, so a format differs between two runs only where a cell was
  // highlighted.
  int base_style(uint64_t c) const {
    if (c % 7 == 3) return 2;
    if (c % 7 == 5) return 3;
    return 0;
  }

  // Opens a cell and leaves the caller to write its content and the closing tag. Style 0 and the
  // numeric type are the defaults of the format, so their attributes are left out.
  void cell_start(uint64_t r1, uint64_t c, int style, const char* type) {
    buf_ += "<c r=\"";
    buf_ += letters_[c];
    append_number(buf_, r1);
    buf_ += '"';
    if (style) {
      buf_ += " s=\"";
      // The cast is needed: an int converts equally well to both overloads of append_number, and
      // the call would be ambiguous.
      append_number(buf_, static_cast<uint64_t>(style));
      buf_ += '"';
    }
    if (type) {
      buf_ += " t=\"";
      buf_ += type;
      buf_ += '"';
    }
    buf_ += '>';
  }

  void range(uint64_t r1, uint64_t last_col) {
    buf_ += "SUM(A";
    append_number(buf_, r1);
    buf_ += ':';
    buf_ += letters_[last_col];
    append_number(buf_, r1);
    buf_ += ')';
  }

  // One output row (0-based `out_row`): the header, base row `key`, or inserted row `key`.
  Status row(uint64_t out_row, uint64_t key, bool inserted) {
    // The position in the sheet and the key are kept apart: references and formula blocks follow
    // r1, while random draws follow the key, so a base row pushed down keeps its contents.
    const uint64_t r1 = out_row + 1;
    buf_ += "<row r=\"";
    append_number(buf_, r1);
    buf_ += "\">";
    // Inserted rows draw from their own streams; base rows keep theirs at any position.
    const uint64_t stream = inserted ? (uint64_t{1} << 48) + key : key;
    if (inserted) ++totals_.inserted;

    // Key 0 alone is not enough, because the first inserted row has key 0 too.
    if (!inserted && key == 0) {
      for (uint64_t c = 0; c < o_.cols; ++c) {
        cell_start(r1, c, kHeaderStyle, "s");
        buf_ += "<v>";
        append_number(buf_, static_cast<uint64_t>(strings_.header(c)));
        buf_ += "</v></c>";
      }
    } else {
      // prefix_[c] holds the sum of the columns before c, which is the result of a sum over A to
      // the previous column without going back over the row. Text cells add 0, as SUM ignores
      // them.
      prefix_[0] = 0;
      for (uint64_t c = 0; c < o_.cols; ++c) {
        // Column A never changes, so it can identify rows. The odd or even test uses the base row
        // number, not the shifted output row. The draw does not depend on the percentage, so a
        // cell changed at 1 percent is also changed at 5 percent with the same seeds.
        bool changed =
            !inserted && c > 0 && (!o_.changed_rows || (key + 1) % 2 == *o_.changed_rows) &&
            unit(hash(o_.change_seed.value_or(o_.seed), sheet_, stream, c, kSaltChanged)) * 100 <
                o_.changed_percent;
        // Drawn from the main seed, not the change seed, so a cell picked by two different edits
        // changes in the same way in both. One kind in four changes the format only; the others
        // change the value or formula.
        uint64_t kind = hash(o_.seed, sheet_, stream, c, kSaltKind) % 4;
        bool restyle = changed && kind == 0;
        int style = restyle ? kHighlightStyle : base_style(c);
        double value = 0;
        if (changed) ++totals_.changed;

        // With 100 rows the base rows carry 2 to 100 and the inserted rows 101 onwards, so the two
        // ranges cannot meet.
        if (c == 0) {
          // A unique number per row, kept through insertions.
          value = static_cast<double>(inserted ? o_.rows + key + 1 : key + 1);
          cell_start(r1, c, style, nullptr);
          buf_ += "<v>";
          append_number(buf_, value);
          buf_ += "</v></c>";
        } else if (is_formula_column(c)) {
          // The header takes row 1, so r1 is at least 2 here and the subtraction cannot wrap.
          // Blocks start at rows 2, 66, 130: row 65 gives 63 / 64 = 0 and master 2, row 66 gives
          // 64 / 64 = 1 and master 66.
          const uint64_t block = (r1 - 2) / kFormulaBlock;
          const uint64_t master = 2 + block * kFormulaBlock;
          // Unique within the sheet for each pair of block and sum column. With two sum columns, E
          // and J, block 1 uses 2 for E and 3 for J.
          const uint64_t si = block * formula_columns_ + formula_index_[c];
          // Only a row other than the master may get its own formula, since the rest of the block
          // takes its formula from the master's text.
          bool rewrite = changed && !restyle && r1 != master;
          // A changed master keeps its formula and gets a stored result one higher instead.
          bool recalc = changed && !restyle && r1 == master;
          cell_start(r1, c, style, nullptr);
          if (rewrite) {
            buf_ += "<f>";
            // The changed formula stops one column short, so E sums A to C rather than A to D, and
            // its result is the prefix one place earlier.
            range(r1, c - 2);
            buf_ += "</f>";
            value = prefix_[c - 1];
          } else if (r1 == master) {
            buf_ += "<f t=\"shared\" ref=\"";
            buf_ += letters_[c];
            append_number(buf_, master);
            buf_ += ':';
            buf_ += letters_[c];
            // The last block may be incomplete: with 100 rows the block from row 66 would run to
            // 129 and is cut to 100.
            append_number(buf_, std::min(master + kFormulaBlock - 1, total_rows_));
            buf_ += "\" si=\"";
            append_number(buf_, si);
            buf_ += "\">";
            range(r1, c - 1);
            buf_ += "</f>";
            value = prefix_[c] + (recalc ? 1 : 0);
          } else {
            buf_ += "<f t=\"shared\" si=\"";
            append_number(buf_, si);
            buf_ += "\"/>";
            value = prefix_[c];
          }
          buf_ += "<v>";
          append_number(buf_, value);
          buf_ += "</v></c>";
        } else {
          uint64_t h = hash(o_.seed, sheet_, stream, c, kSaltValue);
          // Whether a cell is text has its own salt and ignores changes, so a changed text stays
          // text and a changed number stays a number.
          bool is_string =
              unit(hash(o_.seed, sheet_, stream, c, kSaltString)) * 100 < o_.strings_percent;
          bool revalue = changed && !restyle;
          if (is_string) {
            // A changed text keeps its number n but comes from the other family, so it is sure to
            // differ from the original.
            uint64_t n = h % string_pool_;
            uint32_t index = revalue ? strings_.changed_item(n) : strings_.item(n);
            cell_start(r1, c, style, "s");
            buf_ += "<v>";
            append_number(buf_, static_cast<uint64_t>(index));
            buf_ += "</v></c>";
          } else {
            // The lowest bit decides whether the number gets two decimals and the bits above it
            // supply the digits: h = 246 gives 123 and h = 247 gives 1.23.
            value = (h >> 1) % 1000000;
            if (h & 1) value /= 100;
            if (revalue) value += 1;
            cell_start(r1, c, style, nullptr);
            buf_ += "<v>";
            append_number(buf_, value);
            buf_ += "</v></c>";
          }
        }
        // Has to run for every column, sums included, because J also adds up the result stored in
        // E.
        prefix_[c + 1] = prefix_[c] + value;
      }
    }
    totals_.cells += o_.cols;
    buf_ += "</row>";
    // Tested only between rows, so the buffer can pass the limit by up to one row.
    if (buf_.size() >= kFlushAt) {
      VEMORA_TRY(zip_.write(buf_));
      buf_.clear();
    }
    return {};
  }

  const Options& o_;
  uint64_t sheet_;
  ZipWriter& zip_;
  SharedStrings& strings_;
  Totals& totals_;
  std::vector<std::string> letters_;
  std::vector<uint64_t> formula_index_;
  uint64_t formula_columns_ = 0;
  std::vector<double> prefix_;
  uint64_t string_pool_ = 0;
  uint64_t total_rows_ = 0;
  std::string buf_;
};

// Adds the parts in an order that lets each be written once, start to end. After an error the
// totals may be partly filled, and bytes keeps the value the caller gave it.
Status generate(const Options& o, Totals& totals, uint64_t& bytes) {
  VEMORA_TRY_ASSIGN(ZipWriter zip,
                    ZipWriter::create(o.out, {.deflate_level = static_cast<int>(o.level)}));

  std::string types = kDeclaration;
  types +=
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
      "<Override PartName=\"/xl/styles.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
      "<Override PartName=\"/xl/sharedStrings.xml\" "
      "ContentType=\"application/"
      "vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>";
  for (uint64_t s = 1; s <= o.sheets; ++s)
    types += "<Override PartName=\"/xl/worksheets/sheet" + std::to_string(s) +
             ".xml\" ContentType=\"application/"
             "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
  types += "</Types>";
  VEMORA_TRY(zip.add_entry("[Content_Types].xml", types));

  std::string root_rels = kDeclaration;
  root_rels +=
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
      "relationships/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
  VEMORA_TRY(zip.add_entry("_rels/.rels", root_rels));

  std::string workbook = kDeclaration;
  workbook += "<workbook xmlns=\"";
  workbook += kMainNs;
  workbook += "\" xmlns:r=\"";
  workbook += kRelNs;
  workbook += "\"><sheets>";
  std::string rels = kDeclaration;
  rels += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (uint64_t s = 1; s <= o.sheets; ++s) {
    std::string n = std::to_string(s);
    workbook += "<sheet name=\"Sheet" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + kRelNs +
            "/worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
  }
  workbook += "</sheets></workbook>";
  // Sheets take the relationship ids 1 to N, so styles and shared strings follow with N + 1 and N
  // + 2; for three sheets these are rId4 and rId5.
  std::string next = std::to_string(o.sheets + 1);
  std::string after = std::to_string(o.sheets + 2);
  rels += "<Relationship Id=\"rId" + next + "\" Type=\"" + kRelNs +
          "/styles\" Target=\"styles.xml\"/><Relationship Id=\"rId" + after + "\" Type=\"" +
          kRelNs + "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>";
  VEMORA_TRY(zip.add_entry("xl/workbook.xml", workbook));
  VEMORA_TRY(zip.add_entry("xl/_rels/workbook.xml.rels", rels));
  VEMORA_TRY(zip.add_entry("xl/styles.xml", std::string(kDeclaration) + kStyles));

  SharedStrings strings;
  for (uint64_t s = 1; s <= o.sheets; ++s) {
    // The sheet number goes into every hash, so sheets of one workbook differ in content while
    // each stays the same from run to run.
    SheetWriter sheet(o, s, zip, strings, totals);
    VEMORA_TRY(sheet.write("xl/worksheets/sheet" + std::to_string(s) + ".xml"));
  }
  // Comes after the sheets because writing their cells is what fills the table.
  VEMORA_TRY(zip.add_entry("xl/sharedStrings.xml", strings.xml()));
  VEMORA_TRY(zip.finish());
  bytes = zip.bytes_written();
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  bool have_rows = false, have_cols = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Null when nothing follows the argument; an option without its value then matches none of the
    // branches above the last and is reported as bad.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = true;
    if (arg == "--rows" && value) {
      ok = parse_u64(value, o.rows) && o.rows > 0;
      have_rows = true;
    } else if (arg == "--cols" && value) {
      // 16384 columns, up to XFD, is the most an xlsx worksheet can have.
      ok = parse_u64(value, o.cols) && o.cols > 0 && o.cols <= 16384;
      have_cols = true;
    } else if (arg == "--seed" && value) {
      ok = parse_u64(value, o.seed);
    } else if (arg == "--change-seed" && value) {
      uint64_t change_seed = 0;
      ok = parse_u64(value, change_seed);
      o.change_seed = change_seed;
    } else if (arg == "--changed-rows" && value) {
      std::string_view rows = value;
      ok = rows == "odd" || rows == "even";
      // Stored as the remainder of the row number by 2, ready to be compared in row().
      o.changed_rows = rows == "odd" ? 1 : 0;
    } else if (arg == "--changed-percent" && value) {
      ok = parse_percent(value, o.changed_percent);
    } else if (arg == "--inserted-rows" && value) {
      ok = parse_u64(value, o.inserted_rows);
    } else if (arg == "--strings-percent" && value) {
      ok = parse_percent(value, o.strings_percent);
    } else if (arg == "--level" && value) {
      ok = parse_u64(value, o.level) && o.level >= 1 && o.level <= 9;
    } else if (arg == "--sheets" && value) {
      ok = parse_u64(value, o.sheets) && o.sheets > 0 && o.sheets <= 1000;
    } else if (!arg.starts_with("--") && o.out.empty()) {
      // The path is a single argument, so continue skips the extra step at the end of the loop
      // that passes over an option's value. A second path is refused, as out is no longer empty.
      o.out = arg;
      continue;
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "generate_workbook: bad argument %s\n%s", argv[i], kUsage);
      return 2;
    }
    ++i;
  }
  // Wrong usage ends with status 2, a failure while generating with 1.
  if (o.out.empty() || !have_rows || !have_cols) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  auto start = std::chrono::steady_clock::now();
  Totals totals;
  uint64_t bytes = 0;
  Status s = generate(o, totals, bytes);
  if (!s.ok()) {
    std::fprintf(stderr, "generate_workbook: %s\n", s.error().c_str());
    return 1;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "%s: %llu sheet(s) of %llu rows x %llu columns, %llu cells, %llu changed, %llu inserted "
      "rows, %llu bytes, %.3f s\n",
      o.out.c_str(), static_cast<unsigned long long>(o.sheets),
      static_cast<unsigned long long>(o.rows + o.inserted_rows),
      static_cast<unsigned long long>(o.cols), static_cast<unsigned long long>(totals.cells),
      static_cast<unsigned long long>(totals.changed),
      static_cast<unsigned long long>(totals.inserted), static_cast<unsigned long long>(bytes),
      seconds);
  return 0;
}
