#include "main/comparison_output.hpp"

#include "support/fd_io.hpp"

namespace vemora {

Status print_comparison_document(ComparisonRun& run, uint64_t max_bytes, const DocumentSink& out) {
  // The size is settled before the first byte goes out: a bound from the records' text
  // lengths where that is enough, otherwise the exact length.
  if (comparison_document_size_bound(run) > max_bytes) {
    const uint64_t size = comparison_document_size(run);
    if (size > max_bytes) {
      return error("comparison document is too large to write: " + std::to_string(size) +
                   " bytes (limit " + std::to_string(max_bytes) + ")");
    }
  }
  return write_comparison_document(run, out);
}

Status run_compare_command(const std::string& before_path, const std::string& after_path,
                           bool smart) {
  VEMORA_TRY_ASSIGN(ComparisonRun run, run_comparison(before_path, after_path, smart, nullptr,
                                                      ChangeStorage::compact));
  return print_comparison_document(run, kMaxComparisonDocumentBytes, write_standard_output);
}

}  // namespace vemora
