/*
 * Merges three workbook packages entry by entry into a new package and prints what happened as
 * JSON. run_merge_command refuses an output path that names an input, opens the archives and hands
 * them to MergeRun. There the shared strings are united first, because the worksheets' indices are
 * moved by the resulting maps; then write_entry settles each entry name in turn and gathers counts
 * and conflicts in the summary. The file is committed only when no conflict is left at the end,
 * otherwise discarded, and the summary is printed either way.
 */
#include "merge/merge_command.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "support/background_task.hpp"
#include "support/fd_io.hpp"
#include "support/json_writer.hpp"
#include "support/output_file.hpp"
#include "support/zip_reader.hpp"
#include "support/zip_writer.hpp"
#include "three_way/input_documents.hpp"
#include "three_way/shared_string_merge.hpp"
#include "workbook/package.hpp"
#include "xlsx_compare/comparison_report.hpp"

namespace vemora {

namespace {

constexpr std::string_view kOverwriteRefused = "merge output must not overwrite an input workbook";

// The components of a path: "/" for a root, then every name between separators, without
// empty names and without "." names other than a leading one.
std::vector<std::string_view> path_components(std::string_view path) {
  // "a//b/./c/" gives a, b, c; "./a" keeps its leading dot and "/./a" gives / and a. A ".." stays
  // as a name, since dropping it with its parent could change the target when a link is involved.
  std::vector<std::string_view> parts;
  size_t i = 0;
  if (!path.empty() && path[0] == '/') {
    parts.push_back("/");
    i = 1;
  }
  bool first = parts.empty();
  while (i <= path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view name = path.substr(i, end - i);
    if (!name.empty() && (name != "." || (first && i == 0))) parts.push_back(name);
    first = false;
    i = end + 1;
  }
  return parts;
}

// Worksheets and macro sheets: their shared-string indices are moved to the united
// table, and they are merged by rows and cells.
bool is_worksheet(std::string_view name) {
  return is_sheet_part(name);
}

using Content = std::optional<std::string>;

// The view borrows the content's bytes, and write_entry later compares its data pointer to find
// the side it came from. An absent part stays nullopt, distinct from an empty one.
TextRef view_of(const Content& content) {
  if (!content) return std::nullopt;
  return std::string_view(*content);
}

// The entry names of the three packages, united, in ascending byte order.
std::vector<std::string> united_entry_names(const std::array<const zip::Archive*, 3>& packages) {
  std::vector<std::string> names;
  for (const zip::Archive* package : packages) {
    std::vector<std::string> own = package_file_names(*package);
    names.insert(names.end(), std::make_move_iterator(own.begin()),
                 std::make_move_iterator(own.end()));
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// The method of every written entry: ours' when ours has the entry, else theirs', else
// Deflate.
uint16_t entry_method(const zip::Archive& ours, const zip::Archive& theirs, std::string_view name) {
  if (auto method = entry_compression_method(ours, name)) return *method;
  if (auto method = entry_compression_method(theirs, name)) return *method;
  return zip::kMethodDeflated;
}

// Holds the choices by reference and the packages by pointer, so both must outlive it. The summary
// grows while entries are written and is complete only after run returns success.
class MergeRun {
 public:
  MergeRun(const MergeChoices& choices, const zip::Archive& base, const zip::Archive& ours,
           const zip::Archive& theirs)
      : choices_(choices), packages_{&base, &ours, &theirs} {}

  Status run(const std::string& output_path) {
    // This must precede the entries: write_entry uses its maps and its XML. When it yields
    // nothing, indices stay as they are and the shared-strings part is settled like any other
    // entry.
    VEMORA_TRY_ASSIGN(shared_strings_,
                      merge_shared_strings(*packages_[0], *packages_[1], *packages_[2]));
    std::vector<std::string> names = united_entry_names(packages_);

    VEMORA_TRY_ASSIGN(OutputFile output, OutputFile::create(output_path));
    zip::ZipWriter writer = zip::ZipWriter::create_on_fd(output.fd());
    for (const std::string& name : names) VEMORA_TRY(write_entry(writer, name));
    VEMORA_TRY(writer.finish());

    // Conflicts are known only after the last entry has been settled, so the package is written in
    // full before the decision. Unresolved conflicts are not an error: run succeeds without
    // setting written, and the caller prints their keys.
    if (!summary_.conflicts().empty()) {
      output.discard();
      return {};
    }
    VEMORA_TRY(output.commit());
    summary_.written = true;
    return {};
  }

  const MergeSummary& summary() const { return summary_; }

 private:
  // Reads the entry from the three packages, picks or merges what to write, and writes it.
  Status write_entry(zip::ZipWriter& writer, const std::string& name) {
    std::array<Content, 3> content;
    // Whether a side's content is still the entry's own bytes, which can then be copied
    // compressed.
    std::array<bool, 3> as_stored = {true, true, true};
    if (is_worksheet(name)) {
      // The three versions are read (and their shared-string indices moved) side by side;
      // the faults are met in the order of a pass that reads all three and then moves the
      // indices of all three.
      std::array<Status, 3> read;
      std::array<Status, 3> remap;
      // Touches only the slots of its own side and reads the shared maps, so the three calls need
      // no lock. Faults go into the slots; the returned true carries no meaning.
      auto load = [&](size_t side) {
        Result<Content> bytes = read_package_part(*packages_[side], name);
        if (!bytes.ok()) {
          read[side] = std::move(bytes).take_error();
          return true;
        }
        content[side] = std::move(*bytes);
        if (!shared_strings_ || !content[side]) return true;
        const std::array<const std::vector<uint64_t>*, 3> maps = {
            &shared_strings_->base_map, &shared_strings_->ours_map, &shared_strings_->theirs_map};
        Result<bool> remapped = remap_shared_string_cells_in_place(*content[side], *maps[side]);
        if (!remapped.ok()) {
          remap[side] = std::move(remapped).take_error();
        } else if (*remapped) {
          as_stored[side] = false;
        }
        return true;
      };
      {
        BackgroundTask<bool> ours_task([&] { return load(1); });
        BackgroundTask<bool> theirs_task([&] { return load(2); });
        load(0);
        ours_task.take();
        theirs_task.take();
      }
      for (Status& status : read) VEMORA_TRY(std::move(status));
      for (Status& status : remap) VEMORA_TRY(std::move(status));
    } else {
      for (size_t side = 0; side < 3; ++side) {
        VEMORA_TRY_ASSIGN(content[side], read_package_part(*packages_[side], name));
      }
    }

    TextRef out;
    std::string merged;
    if (shared_strings_ && name == kSharedStringsPart) {
      out = shared_strings_->xml;
      ++summary_.auto_merged_parts;
    } else {
      const Content& base = content[0];
      const Content& ours = content[1];
      const Content& theirs = content[2];
      // Worksheets are compared after their indices moved. Two absent sides are equal too, so an
      // entry that only base still has leaves out empty and is dropped.
      if (ours == theirs) {
        out = view_of(ours);
      } else if (ours == base) {
        out = view_of(theirs);
        // Counts a change taken from theirs; ours' own change, below, needs no merging and is not
        // counted.
        ++summary_.auto_merged_parts;
      } else if (theirs == base) {
        out = view_of(ours);
      } else {
        bool decided = false;
        if (is_worksheet(name)) {
          VEMORA_TRY_ASSIGN(MaybeText text, merge_worksheet(name, view_of(base), view_of(ours),
                                                            view_of(theirs), choices_, summary_));
          if (text) {
            merged = std::move(*text);
            out = merged;
            decided = true;
          }
        }
        if (!decided) {
          out = resolve_part_conflict(name, view_of(base), view_of(ours), view_of(theirs), choices_,
                                      summary_);
        }
      }
    }
    if (!out) return {};

    uint16_t method = entry_method(*packages_[1], *packages_[2], name);
    for (size_t side = 0; side < 3; ++side) {
      // The data pointer tells which side out came from; text that was merged or had indices moved
      // has no compressed form to copy.
      if (!content[side] || out->data() != content[side]->data() || !as_stored[side]) continue;
      const zip::Archive& package = *packages_[side];
      std::optional<size_t> index = package.find(name);
      // If theirs is chosen with Deflate but ours stores the entry uncompressed, the methods
      // differ and the bytes are written anew with ours' method.
      if (index && package.entry(*index).method == method)
        return writer.copy_entry(package, *index);
      break;
    }
    // The compressed size is not known yet, so the choice rests on the plain size. The threshold
    // lies 268,435,455 bytes under the 32-bit maximum, which leaves room for data that grows when
    // compressed.
    VEMORA_TRY(writer.begin_entry(name, method, out->size() > kLargeEntry));
    VEMORA_TRY(writer.write(*out));
    return writer.end_entry();
  }

  // Entries above this size reserve zip64 sizes in their local header.
  static constexpr uint64_t kLargeEntry = 0xF0000000;

  const MergeChoices& choices_;
  std::array<const zip::Archive*, 3> packages_;
  std::optional<SharedStringMerge> shared_strings_;
  MergeSummary summary_;
};

}  // namespace

// Compares spelling only: "x//a" equals "x/./a", but "./a" differs from "a" and links are not
// followed. run_merge_command adds same_existing_file for such cases.
bool merge_paths_equal(std::string_view a, std::string_view b) {
  return path_components(a) == path_components(b);
}

std::string merge_output_json(const MergeSummary& summary) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.bool_field("written", summary.written);
  w.uint_field("autoMergedParts", summary.auto_merged_parts);
  w.uint_field("autoMergedCells", summary.auto_merged_cells);
  w.uint_field("resolvedConflicts", summary.resolved_conflicts);
  w.key("conflicts");
  w.begin_array();
  for (const std::string& key : summary.conflicts()) w.string(key);
  w.end_array();
  w.key("structuralConflicts");
  w.begin_array();
  for (const StructuralShift& shift : summary.structural_conflicts) {
    w.begin_object();
    w.string_field("part", shift.part);
    w.string_field("side", shift.side);
    w.string_field("axis", shift.axis);
    w.uint_field("at", shift.at);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return out;
}

Status run_merge_command(const std::string& base_path, const std::string& ours_path,
                         const std::string& theirs_path, const std::string& output_path,
                         const std::optional<std::string>& resolutions_path) {
  MergeResolutions resolutions;
  if (resolutions_path) {
    VEMORA_TRY_ASSIGN(resolutions, read_merge_resolutions_file(*resolutions_path));
  }

  // No input is ever replaced, whether the output spells its path alike or reaches it
  // another way (another spelling, a link).
  auto names_input = [&](const std::string& input) {
    return merge_paths_equal(output_path, input) || same_existing_file(output_path, input);
  };
  // This comes before the archives are opened and before OutputFile::create, so a refused path is
  // not written.
  for (const std::string* input : {&base_path, &ours_path, &theirs_path}) {
    if (names_input(*input)) return error(std::string(kOverwriteRefused));
  }
  if (resolutions_path && names_input(*resolutions_path))
    return error("merge output must not overwrite the resolutions file");

  VEMORA_TRY_ASSIGN(zip::Archive base, zip::Archive::open_file(base_path));
  VEMORA_TRY_ASSIGN(zip::Archive ours, zip::Archive::open_file(ours_path));
  VEMORA_TRY_ASSIGN(zip::Archive theirs, zip::Archive::open_file(theirs_path));
  VEMORA_TRY(check_package_limits(base));
  VEMORA_TRY(check_package_limits(ours));
  VEMORA_TRY(check_package_limits(theirs));

  std::string document;
  {
    MergeRun run(resolutions.choices, base, ours, theirs);
    // By the time the document is printed the output is already committed, so a failed write to
    // standard output returns an error with the merged file in place.
    VEMORA_TRY(run.run(output_path));
    document = merge_output_json(run.summary());
  }
  document.push_back('\n');
  return write_standard_output(document);
}

}  // namespace vemora
