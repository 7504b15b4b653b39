#include "analysis/formula_analysis.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <tuple>
#include <utility>

#include "analysis/unicode_text.hpp"

namespace vemora {

namespace {

constexpr uint32_t kNoCell = FormulaTable::kNoCell;

// The formula cells each formula cell refers to, in stored order: one list per cell, laid
// out back to back.
struct CellGraph {
  std::vector<uint32_t> begin;  // size cells + 1
  std::vector<uint32_t> children;
};

CellGraph formula_children(const FormulaTable& table) {
  CellGraph graph;
  graph.begin.reserve(table.cells.size() + 1);
  for (const FormulaCell& cell : table.cells) {
    graph.begin.push_back(static_cast<uint32_t>(graph.children.size()));
    for (uint32_t reference : table.references_of(cell)) {
      uint32_t child = table.cell_index(reference);
      if (child != kNoCell) graph.children.push_back(child);
    }
  }
  graph.begin.push_back(static_cast<uint32_t>(graph.children.size()));
  return graph;
}

}  // namespace

std::vector<bool> find_circular_cells(const FormulaTable& table) {
  const size_t n = table.cells.size();
  const CellGraph graph = formula_children(table);
  enum : uint8_t { kUnvisited, kOnPath, kFinished };
  std::vector<uint8_t> state(n, kUnvisited);
  std::vector<uint32_t> position(n, 0);  // index on the path while on it
  std::vector<bool> marked(n, false);
  std::vector<uint32_t> path;
  std::vector<uint32_t> cursor;  // per path entry: the next child to look at
  // The marked stretches of the current path, [first, last] each, ascending and apart, so
  // that a cycle closed again over a marked stretch does not walk it again.
  std::vector<std::pair<uint32_t, uint32_t>> runs;

  auto mark = [&](uint32_t index) { marked[path[index]] = true; };
  // Marks path[from .. end].
  auto mark_from = [&](uint32_t from) {
    const auto last = static_cast<uint32_t>(path.size() - 1);
    int64_t high = last;  // next index to mark, going down
    uint32_t first = from;
    while (!runs.empty() && int64_t{runs.back().second} + 1 >= from) {
      auto [run_first, run_last] = runs.back();
      runs.pop_back();
      for (int64_t i = high; i > run_last; --i) mark(static_cast<uint32_t>(i));
      high = int64_t{run_first} - 1;
      first = std::min(first, run_first);
    }
    for (int64_t i = high; i >= from; --i) mark(static_cast<uint32_t>(i));
    runs.emplace_back(first, last);
  };

  for (uint32_t root = 0; root < n; ++root) {
    if (state[root] != kUnvisited) continue;
    state[root] = kOnPath;
    position[root] = 0;
    path.push_back(root);
    cursor.push_back(graph.begin[root]);
    while (!path.empty()) {
      uint32_t top = path.back();
      uint32_t& next = cursor.back();
      if (next < graph.begin[top + 1]) {
        uint32_t child = graph.children[next++];
        if (state[child] == kOnPath) {
          mark_from(position[child]);
        } else if (state[child] == kUnvisited) {
          state[child] = kOnPath;
          position[child] = static_cast<uint32_t>(path.size());
          path.push_back(child);
          cursor.push_back(graph.begin[child]);
        }
      } else {
        state[top] = kFinished;
        path.pop_back();
        cursor.pop_back();
        auto gone = static_cast<uint32_t>(path.size());
        if (!runs.empty() && runs.back().second == gone) {
          if (runs.back().first == gone) {
            runs.pop_back();
          } else {
            --runs.back().second;
          }
        }
      }
    }
  }
  return marked;
}

namespace {

// The risk kinds, with their texts and severities.
enum RiskKind : uint8_t {
  kVolatileFormula,
  kExternalReference,
  kBrokenReference,
  kHighFanOut,
  kLongFormula,
  kCircularReference,
};
struct RiskKindText {
  const char* kind;
  const char* severity;
};
constexpr RiskKindText kRiskKinds[] = {
    {"volatileFormula", "medium"}, {"externalReference", "high"}, {"brokenReference", "high"},
    {"highFanOut", "medium"},      {"longFormula", "low"},        {"circularReference", "high"},
};

uint8_t severity_rank(std::string_view severity) {
  return severity == "high" ? 0 : (severity == "medium" ? 1 : 2);
}

// One risk found, before its record is written: the cell (by table index) and the kind.
// Records are written only for the risks that survive the cut, so a table whose every cell
// is risky does not hold a record per risk.
struct FoundRisk {
  uint32_t cell;
  RiskKind kind;
};

void push_risk(std::vector<RiskRecord>& risks, const FormulaTable& table, const FormulaCell& cell,
               RiskKind kind, std::string message) {
  risks.push_back(RiskRecord{table.sheet_of(cell), table.cell_of(cell), std::move(message),
                             kRiskKinds[kind].kind, kRiskKinds[kind].severity});
}

std::string risk_message(const FormulaTable& table, const FormulaCell& cell, RiskKind kind) {
  const FormulaFacts& facts = table.formulas[cell.formula].facts;
  switch (kind) {
    case kVolatileFormula: {
      std::string_view call = kVolatileCalls[static_cast<size_t>(facts.volatile_call)];
      return "휘발성 함수 " + std::string(call.substr(0, call.size() - 1)) + "을(를) 사용합니다.";
    }
    case kExternalReference:
      return "외부 워크북을 참조합니다.";
    case kBrokenReference:
      return "깨진 #REF! 참조가 있습니다.";
    case kHighFanOut:
      return "직접 참조가 " + std::to_string(cell.reference_count()) + "개입니다.";
    case kLongFormula:
      return "수식 길이가 " + std::to_string(facts.length) + "자입니다.";
    case kCircularReference:
      return "순환 참조 고리에 포함됩니다.";
  }
  return {};
}

// The rules over every formula cell in table order; each rule that holds adds one risk.
std::vector<FoundRisk> collect_risks(const FormulaTable& table, const std::vector<bool>& circular,
                                     AnalysisReport& report) {
  std::vector<FoundRisk> found;
  for (size_t i = 0; i < table.cells.size(); ++i) {
    const FormulaCell& cell = table.cells[i];
    const FormulaFacts& facts = table.formulas[cell.formula].facts;
    auto add = [&](RiskKind kind) { found.push_back(FoundRisk{static_cast<uint32_t>(i), kind}); };
    if (facts.volatile_call >= 0) {
      add(kVolatileFormula);
      ++report.volatile_formulas;
    }
    if (facts.external) {
      add(kExternalReference);
      ++report.external_references;
    }
    if (facts.broken) {
      add(kBrokenReference);
      ++report.broken_references;
    }
    if (cell.reference_count() > 100) add(kHighFanOut);
    if (facts.length > 1024) add(kLongFormula);
    if (circular[i]) add(kCircularReference);
  }
  return found;
}

// The place of a risk's cell in the risk order: a parsable address by column (fewer letters
// first, then letters) and row; any other address after them by its cleaned text.
struct CellSortKey {
  uint64_t letter_count;
  std::string letters;
  uint32_t row;
  std::string cell;
};

CellSortKey cell_sort_key(std::string_view risk_cell) {
  CellSortKey key;
  std::string cleaned = canonical_address(risk_cell);
  size_t letters = 0;
  while (letters < cleaned.size() && ((cleaned[letters] >= 'A' && cleaned[letters] <= 'Z') ||
                                      (cleaned[letters] >= 'a' && cleaned[letters] <= 'z'))) {
    ++letters;
  }
  std::string_view rest = std::string_view(cleaned).substr(letters);
  if (!rest.empty() && rest[0] == '+') rest.remove_prefix(1);
  bool parses = !rest.empty();
  uint64_t row = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') {
      parses = false;
      break;
    }
    row = row * 10 + static_cast<uint64_t>(c - '0');
    if (row > UINT32_MAX) {
      parses = false;
      break;
    }
  }
  if (parses) {
    key.letter_count = letters;
    key.letters = cleaned.substr(0, letters);
    key.row = static_cast<uint32_t>(row);
  } else {
    key.letter_count = std::numeric_limits<uint64_t>::max();
    key.row = std::numeric_limits<uint32_t>::max();
    key.cell = std::move(cleaned);
  }
  return key;
}

// The risks in their reported order, cut to kMaxAnalysisRisks: severity, sheet, cell,
// kind, then the order in which they were found.
std::vector<RiskRecord> ordered_risks(const FormulaTable& table,
                                      const std::vector<FoundRisk>& found) {
  // Sort keys are made once per cell that has a risk.
  std::vector<uint32_t> key_of_cell(table.cells.size(), UINT32_MAX);
  std::vector<CellSortKey> cell_keys;
  for (const FoundRisk& risk : found) {
    if (key_of_cell[risk.cell] != UINT32_MAX) continue;
    key_of_cell[risk.cell] = static_cast<uint32_t>(cell_keys.size());
    cell_keys.push_back(cell_sort_key(table.cell_of(table.cells[risk.cell])));
  }
  auto less = [&](uint32_t a, uint32_t b) {
    const FoundRisk& ra = found[a];
    const FoundRisk& rb = found[b];
    uint8_t sa = severity_rank(kRiskKinds[ra.kind].severity);
    uint8_t sb = severity_rank(kRiskKinds[rb.kind].severity);
    if (sa != sb) return sa < sb;
    const FormulaCell& ca = table.cells[ra.cell];
    const FormulaCell& cb = table.cells[rb.cell];
    if (ca.sheet != cb.sheet) {
      int c = table.sheet_of(ca).compare(table.sheet_of(cb));
      if (c != 0) return c < 0;
    }
    const CellSortKey& ka = cell_keys[key_of_cell[ra.cell]];
    const CellSortKey& kb = cell_keys[key_of_cell[rb.cell]];
    auto ta = std::tie(ka.letter_count, ka.letters, ka.row, ka.cell);
    auto tb = std::tie(kb.letter_count, kb.letters, kb.row, kb.cell);
    if (ta != tb) return ta < tb;
    int c = std::string_view(kRiskKinds[ra.kind].kind).compare(kRiskKinds[rb.kind].kind);
    if (c != 0) return c < 0;
    return a < b;
  };
  std::vector<uint32_t> order(found.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  size_t kept = std::min(order.size(), kMaxAnalysisRisks);
  std::partial_sort(order.begin(), order.begin() + static_cast<ptrdiff_t>(kept), order.end(), less);
  std::vector<RiskRecord> risks;
  risks.reserve(kept);
  for (size_t i = 0; i < kept; ++i) {
    const FoundRisk& risk = found[order[i]];
    const FormulaCell& cell = table.cells[risk.cell];
    push_risk(risks, table, cell, risk.kind, risk_message(table, cell, risk.kind));
  }
  return risks;
}

// Who refers to each id: the formula cells, in table order, laid out back to back.
struct Referrers {
  std::vector<uint32_t> begin;  // size ids + 1
  std::vector<uint32_t> cells;
};

Referrers referrers_of(const FormulaTable& table) {
  Referrers r;
  r.begin.assign(table.ids.size() + 1, 0);
  for (const FormulaCell& cell : table.cells) {
    for (uint32_t reference : table.references_of(cell)) ++r.begin[reference + 1];
  }
  for (size_t i = 1; i < r.begin.size(); ++i) r.begin[i] += r.begin[i - 1];
  r.cells.resize(r.begin.back());
  std::vector<uint32_t> fill(r.begin.begin(), r.begin.end() - 1);
  for (size_t i = 0; i < table.cells.size(); ++i) {
    for (uint32_t reference : table.references_of(table.cells[i])) {
      r.cells[fill[reference]++] = static_cast<uint32_t>(i);
    }
  }
  return r;
}

// The ids within three steps of the focus, either way along a reference, at most
// kMaxAnalysisNodes of them, breadth first. The neighbours of an id are listed as a walk
// over the formula cells in table order gives them: a cell that refers to it adds itself,
// the id's own cell adds its references (a reference to itself adds it twice).
std::vector<uint32_t> select_around(const FormulaTable& table, uint32_t focus) {
  const Referrers referrers = referrers_of(table);
  std::vector<bool> selected(table.ids.size(), false);
  std::vector<uint32_t> chosen;
  std::vector<std::pair<uint32_t, uint32_t>> queue{{focus, 0}};
  std::vector<uint32_t> neighbours;
  for (size_t head = 0; head < queue.size(); ++head) {
    if (chosen.size() >= kMaxAnalysisNodes) break;  // every later entry would be dropped
    const uint32_t id = queue[head].first;
    const uint32_t depth = queue[head].second;
    if (selected[id]) continue;
    selected[id] = true;
    chosen.push_back(id);
    if (depth + 1 > kFocusDepth) continue;
    neighbours.clear();
    uint32_t own = table.cell_index(id);
    bool own_done = own == kNoCell;
    auto add_own = [&] {
      for (uint32_t reference : table.references_of(table.cells[own])) {
        neighbours.push_back(reference);
        if (reference == id) neighbours.push_back(id);
      }
      own_done = true;
    };
    for (uint32_t k = referrers.begin[id]; k < referrers.begin[id + 1]; ++k) {
      uint32_t from = referrers.cells[k];
      if (!own_done && from >= own) add_own();
      if (from == own) continue;  // its reference to itself came with its own references
      neighbours.push_back(table.cells[from].id);
    }
    if (!own_done) add_own();
    for (uint32_t neighbour : neighbours) queue.emplace_back(neighbour, depth + 1);
  }
  return chosen;
}

}  // namespace

AnalysisReport analyze_formula_table(FormulaTable& table, const std::optional<std::string>& sheet,
                                     const std::optional<std::string>& cell) {
  AnalysisReport report;
  const std::vector<bool> circular = find_circular_cells(table);
  const std::vector<FoundRisk> risks = collect_risks(table, circular, report);
  report.circular_cells = static_cast<uint64_t>(std::count(circular.begin(), circular.end(), true));
  report.formula_cells = table.cells.size();
  for (const FormulaCell& c : table.cells) report.dependency_edges += c.reference_count();

  // The selected ids, in ascending byte order.
  std::vector<uint32_t> selected;
  if (sheet && cell) {
    uint32_t focus = table.ids.intern(nfc_text(*sheet), canonical_address(*cell));
    selected = select_around(table, focus);
  } else {
    size_t count = std::min(table.cells.size(), kMaxAnalysisNodes);
    for (size_t i = 0; i < count; ++i) selected.push_back(table.cells[i].id);
  }
  const ReferenceIds& ids = table.ids;
  auto by_text = [&](uint32_t a, uint32_t b) { return a != b && ids.less(a, b); };
  std::sort(selected.begin(), selected.end(), by_text);

  std::vector<bool> in_nodes(ids.size(), false);
  std::vector<uint32_t> nodes;
  for (uint32_t id : selected) {
    in_nodes[id] = true;
    nodes.push_back(id);
  }
  for (uint32_t id : selected) {
    if (nodes.size() >= kMaxAnalysisNodes) break;
    uint32_t index = table.cell_index(id);
    if (index == kNoCell) continue;
    for (uint32_t reference : table.references_of(table.cells[index])) {
      if (nodes.size() >= kMaxAnalysisNodes) break;
      if (in_nodes[reference]) continue;
      in_nodes[reference] = true;
      nodes.push_back(reference);
    }
  }
  std::sort(nodes.begin(), nodes.end(), by_text);
  for (uint32_t id : nodes) {
    AnalysisNode node{ids.text(id), std::string(ids.sheet(id)), std::string(ids.address(id)),
                      std::nullopt};
    uint32_t index = table.cell_index(id);
    if (index != kNoCell) node.formula = table.formula_of(table.cells[index]);
    report.nodes.push_back(std::move(node));
  }

  for (uint32_t id : selected) {
    if (report.edges.size() >= kMaxAnalysisEdges) break;
    uint32_t index = table.cell_index(id);
    if (index == kNoCell) continue;
    for (uint32_t reference : table.references_of(table.cells[index])) {
      if (report.edges.size() >= kMaxAnalysisEdges) break;
      if (in_nodes[reference])
        report.edges.push_back(AnalysisEdge{ids.text(id), ids.text(reference)});
    }
  }

  report.truncated = report.formula_cells > report.nodes.size() ||
                     report.dependency_edges > report.edges.size() ||
                     risks.size() > kMaxAnalysisRisks;

  report.risks = ordered_risks(table, risks);
  return report;
}

Result<AnalysisReport> analyze_workbook(const std::string& path,
                                        const std::optional<std::string>& sheet,
                                        const std::optional<std::string>& cell) {
  VEMORA_TRY_ASSIGN(FormulaTable table, load_formula_graph(path));
  return analyze_formula_table(table, sheet, cell);
}

}  // namespace vemora
