// Writes the request stream of one table session for benchmarks: a begin request, the
// rows of a before and an after table in rows requests of 1000 rows, finish and close.
// Column 1 is a unique key; the other columns hold numbers and words. The after table
// changes one cell in a share of the rows (dropped rows aside), drops rows and adds new ones, all
// at places fixed by the seed.
//
// usage: generate_table_session OUT --rows R --cols C [--seed S] [--changed-percent P]
//        [--added N] [--removed N]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: generate_table_session OUT --rows R --cols C [--seed S] [--changed-percent P] "
    "[--added N] [--removed N]\n";

const char* const kWords[] = {"alpha", "beta",  "gamma", "delta", "서울", "부산",
                              "north", "south", "east",  "west",  "open", "closed"};

std::string cell(std::mt19937_64& rng, size_t column) {
  if (column % 3 == 2) return kWords[rng() % (sizeof kWords / sizeof kWords[0])];
  uint64_t v = rng() % 10000000;
  return std::to_string(v / 100) + "." + std::to_string(v % 100);
}

void append_row(std::string& out, const std::vector<std::string>& row) {
  out.push_back('[');
  for (size_t i = 0; i < row.size(); ++i) {
    if (i) out.push_back(',');
    out.push_back('"');
    out.append(row[i]);
    out.push_back('"');
  }
  out.push_back(']');
}

void write_rows(std::FILE* f, const char* side, const std::vector<std::vector<std::string>>& rows,
                int& request) {
  for (size_t start = 0; start < rows.size(); start += 1000) {
    std::string line = "{\"type\":\"rows\",\"id\":\"r" + std::to_string(request++) +
                       "\",\"side\":\"" + side + "\",\"rows\":[";
    for (size_t r = start; r < rows.size() && r < start + 1000; ++r) {
      if (r != start) line.push_back(',');
      append_row(line, rows[r]);
    }
    line += "]}\n";
    std::fwrite(line.data(), 1, line.size(), f);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  uint64_t rows = 0, cols = 0, seed = 1, changed_percent = 0, added = 0, removed = 0;
  for (int i = 2; i + 1 < argc; i += 2) {
    uint64_t v = std::strtoull(argv[i + 1], nullptr, 10);
    if (!std::strcmp(argv[i], "--rows"))
      rows = v;
    else if (!std::strcmp(argv[i], "--cols"))
      cols = v;
    else if (!std::strcmp(argv[i], "--seed"))
      seed = v;
    else if (!std::strcmp(argv[i], "--changed-percent"))
      changed_percent = v;
    else if (!std::strcmp(argv[i], "--added"))
      added = v;
    else if (!std::strcmp(argv[i], "--removed"))
      removed = v;
    else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (rows == 0 || cols == 0) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::mt19937_64 rng(seed);
  std::vector<std::vector<std::string>> before, after;
  for (uint64_t r = 0; r < rows; ++r) {
    std::vector<std::string> row{"K" + std::to_string(1000000 + r)};
    for (uint64_t c = 1; c < cols; ++c) row.push_back(cell(rng, c));
    before.push_back(std::move(row));
  }
  // Distinct rows to drop and to change, chosen by the seed.
  auto pick = [&](uint64_t count, std::vector<bool>& chosen) {
    chosen.assign(rows, false);
    for (uint64_t n = 0; n < count && n < rows;) {
      uint64_t r = rng() % rows;
      if (!chosen[r]) {
        chosen[r] = true;
        ++n;
      }
    }
  };
  std::vector<bool> dropped, changed;
  pick(removed, dropped);
  pick(rows * changed_percent / 100, changed);
  for (uint64_t r = 0; r < rows; ++r) {
    if (dropped[r]) continue;
    std::vector<std::string> row = before[r];
    if (cols > 1 && changed[r]) {
      size_t c = 1 + rng() % (cols - 1);
      row[c] = cell(rng, c) + "0";
    }
    after.push_back(std::move(row));
  }
  for (uint64_t a = 0; a < added; ++a) {
    std::vector<std::string> row{"N" + std::to_string(1000000 + a)};
    for (uint64_t c = 1; c < cols; ++c) row.push_back(cell(rng, c));
    after.insert(after.begin() + static_cast<std::ptrdiff_t>(rng() % (after.size() + 1)), row);
  }

  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  std::string header = "[";
  for (uint64_t c = 0; c < cols; ++c)
    header += std::string(c ? "," : "") + "\"c" + std::to_string(c + 1) + "\"";
  header += "]";
  std::string begin = "{\"type\":\"begin\",\"id\":\"b\",\"beforeColumns\":" + header +
                      ",\"beforeRenamedColumns\":[],\"afterColumns\":" + header +
                      ",\"afterRenamedColumns\":[],\"keyColumns\":[\"c1\"]}\n";
  std::fwrite(begin.data(), 1, begin.size(), f);
  int request = 1;
  write_rows(f, "before", before, request);
  write_rows(f, "after", after, request);
  std::fputs("{\"type\":\"finish\",\"id\":\"f\"}\n{\"type\":\"close\",\"id\":\"c\"}\n", f);
  return std::fclose(f) == 0 ? 0 : 1;
}
