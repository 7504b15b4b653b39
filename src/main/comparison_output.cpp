#include "main/comparison_output.hpp"

#include "support/fd_io.hpp"

namespace vemora {

Status print_comparison_document(ComparisonRun& run, uint64_t max_bytes, const DocumentSink& out) {
  // The size is settled before the first byte goes out: a bound from the records' text
  // lengths where that is enough, otherwise the exact length.
  if (comparison_document_size_bound(run) > max_bytes) {
    const uint64_t size = comparison_document_size(run);
    if (size > max_bytes) {
      return error(document_too_large_text(size, max_bytes, false));
    }
  }
  return write_comparison_document(run, out);
}

Status run_compare_command(const std::string& before_path, const std::string& after_path,
                           bool smart) {
  VEMORA_TRY_ASSIGN(ComparisonRun run,
                    run_comparison(before_path, after_path, smart, nullptr, ChangeStorage::compact,
                                   PairStrategy::kBySize, kMaxComparisonDocumentBytes));
  return print_comparison_document(run, kMaxComparisonDocumentBytes, write_standard_output);
}

}  // namespace vemora
