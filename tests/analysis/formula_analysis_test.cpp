#include "analysis/formula_analysis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace vemora {
namespace {

// A table of formula cells on sheet "S" given as cell -> referred cells.
FormulaTable make_table(const std::map<std::string, std::vector<std::string>>& graph) {
  FormulaTable table;
  table.sheet_names.push_back("S");
  table.formulas.push_back(FormulaSource{});
  for (const auto& [cell, references] : graph) {
    FormulaCell c;
    c.id = table.ids.intern("S", cell);
    std::vector<uint32_t> ids;
    for (const std::string& r : references) ids.push_back(table.ids.intern("S", r));
    std::sort(ids.begin(), ids.end(), [&](uint32_t a, uint32_t b) { return table.ids.less(a, b); });
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    c.references_begin = static_cast<uint32_t>(table.references.size());
    table.references.insert(table.references.end(), ids.begin(), ids.end());
    c.references_end = static_cast<uint32_t>(table.references.size());
    table.cells.push_back(c);  // std::map gives ascending byte order
  }
  table.cell_of_id.assign(table.ids.size(), FormulaTable::kNoCell);
  for (size_t i = 0; i < table.cells.size(); ++i) {
    table.cell_of_id[table.cells[i].id] = static_cast<uint32_t>(i);
  }
  return table;
}

std::set<std::string> marked_cells(const FormulaTable& table) {
  std::vector<bool> marked = find_circular_cells(table);
  std::set<std::string> out;
  for (size_t i = 0; i < marked.size(); ++i) {
    if (marked[i]) out.insert(table.cell_of(table.cells[i]));
  }
  return out;
}

// The cycle search written as plainly as it is described: the k-th reference among those
// that are formula cells is filtered anew at every step, and a closed cycle marks the whole
// path from the cell it closes on.
std::set<std::string> marked_plainly(const std::map<std::string, std::vector<std::string>>& graph) {
  auto formula_references = [&](const std::string& id) {
    std::set<std::string> sorted(graph.at(id).begin(), graph.at(id).end());
    std::vector<std::string> out;
    for (const std::string& r : sorted) {
      if (graph.count(r)) out.push_back(r);
    }
    return out;
  };
  std::map<std::string, int> state;  // 1 on path, 2 finished
  std::set<std::string> marked;
  for (const auto& [root, unused] : graph) {
    if (state.count(root)) continue;
    std::vector<std::pair<std::string, size_t>> stack{{root, 0}};
    std::vector<std::string> path{root};
    std::map<std::string, size_t> position{{root, 0}};
    state[root] = 1;
    while (!stack.empty()) {
      auto& [id, k] = stack.back();
      std::vector<std::string> children = formula_references(id);
      if (k < children.size()) {
        std::string child = children[k++];
        auto found = state.find(child);
        if (found == state.end()) {
          state[child] = 1;
          position[child] = path.size();
          path.push_back(child);
          stack.emplace_back(child, 0);
        } else if (found->second == 1) {
          for (size_t i = position[child]; i < path.size(); ++i) marked.insert(path[i]);
        }
      } else {
        state[id] = 2;
        position.erase(id);
        path.pop_back();
        stack.pop_back();
      }
    }
  }
  return marked;
}

TEST(FindCircularCells, MarksCellsOnCyclesBackIntoThePath) {
  using Graph = std::map<std::string, std::vector<std::string>>;
  struct Case {
    std::string name;
    Graph graph;
    std::set<std::string> expected;
  };
  const Case cases[] = {
      {"two cells", {{"A1", {"B1"}}, {"B1", {"A1"}}}, {"A1", "B1"}},
      {"self reference", {{"A1", {"A1", "C1"}}, {"B1", {"A1"}}}, {"A1"}},
      // C's way back into the cycle passes through the finished B.
      {"cross reference", {{"A", {"B", "C"}}, {"B", {"A"}}, {"C", {"B"}}}, {"A", "B"}},
      {"references to value cells", {{"A1", {"Z9", "B1"}}, {"B1", {"Z8"}}}, {}},
      {"two rings sharing a cell",
       {{"A1", {"B1"}}, {"B1", {"C1", "D1"}}, {"C1", {"A1"}}, {"D1", {"B1"}}},
       {"A1", "B1", "C1", "D1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(marked_cells(make_table(c.graph)), c.expected);
    EXPECT_EQ(marked_plainly(c.graph), c.expected);
  }
}

TEST(FindCircularCells, AgreesWithThePlainSearchOnRandomGraphs) {
  std::mt19937 rng(99);
  for (int round = 0; round < 3000; ++round) {
    std::map<std::string, std::vector<std::string>> graph;
    size_t cells = 1 + rng() % 12;
    for (size_t i = 0; i < cells; ++i) {
      std::vector<std::string> references;
      size_t count = rng() % 4;
      for (size_t k = 0; k < count; ++k) {
        references.push_back("A" + std::to_string(1 + rng() % (cells + 2)));
      }
      graph["A" + std::to_string(i + 1)] = references;
    }
    SCOPED_TRACE(round);
    ASSERT_EQ(marked_cells(make_table(graph)), marked_plainly(graph));
  }
}

// A long chain whose every cell also refers back to the first: each of those references
// closes the cycle over the whole path again, which a search that walks the path for every
// closing would pay for quadratically.
TEST(FindCircularCells, LongPathsClosedManyTimesAreMarkedOnce) {
  std::map<std::string, std::vector<std::string>> graph;
  const int n = 150000;
  for (int i = 1; i <= n; ++i) {
    std::vector<std::string> references{"A1"};
    if (i < n) references.push_back("A" + std::to_string(i + 1));
    graph["A" + std::to_string(i)] = references;
  }
  std::vector<bool> marked = find_circular_cells(make_table(graph));
  EXPECT_EQ(std::count(marked.begin(), marked.end(), true), n);
}

}  // namespace
}  // namespace vemora
