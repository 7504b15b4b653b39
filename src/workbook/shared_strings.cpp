#include "workbook/shared_strings.hpp"

#include <algorithm>

#include "support/fnv.hpp"
#include "support/utf8.hpp"
#include "workbook/whole_string_reader.hpp"
#include "workbook/xml_text.hpp"

namespace vemora {

namespace {
constexpr std::string_view kSharedStringsPart = "xl/sharedStrings.xml";
}

void SharedStringTable::push_back(std::string_view text, uint64_t hash) {
  if (size_ % 64 == 0) {
    stored_.push_back(0);
    stored_before_.push_back(starts_.size());
  }
  if (!text.empty() || hash != kFnvOffsetBasis) {
    stored_.back() |= uint64_t{1} << (size_ % 64);
    starts_.push_back(arena_.size());
    char raw[sizeof hash];
    std::memcpy(raw, &hash, sizeof hash);
    arena_.append(raw, sizeof raw);
    arena_.append(text);
  }
  ++size_;
}

void SharedStringTable::push_back_empty(size_t count) {
  while (count > 0) {
    if (size_ % 64 == 0) {
      stored_.push_back(0);
      stored_before_.push_back(starts_.size());
    }
    size_t n = std::min<size_t>(count, 64 - size_ % 64);
    size_ += n;
    count -= n;
  }
}

void SharedStringTable::shrink_to_fit() {
  arena_.shrink_to_fit();
  starts_.shrink_to_fit();
  stored_.shrink_to_fit();
  stored_before_.shrink_to_fit();
}

Result<SharedStringTable> parse_shared_strings(ByteStream& part, xml::ReaderOptions options,
                                               bool whole_entries) {
  SharedStringTable table;
  xml::Reader reader(part, options);
  std::string bytes;  // the current entry's bytes, reused from entry to entry
  std::string text;   // the same with invalid UTF-8 replaced
  Fnv64 hash;
  bool collecting = false;
  // Inside an entry: elements open below its "si" (0 between its children), whether the
  // child open at depth 1 is a rich-text run, and the depth whose character data is the
  // entry's text (that of a "t" child of the entry or of one of its runs; 0: none open).
  // Phonetic runs, their "t" included, and white space between children are left out.
  size_t depth = 0;
  bool in_run = false;
  size_t text_depth = 0;
  xml::Event event;
  while (true) {
    if (whole_entries && !collecting) take_plain_entries(reader, table, text);
    if (!reader.next(event)) return error(reader.error_text());
    switch (event.kind) {
      case xml::EventKind::Start:
        if (collecting) {
          std::string_view name = event.local();
          if (name == "t" && (depth == 0 || (depth == 1 && in_run))) {
            text_depth = depth + 1;
          } else if (name == "r" && depth == 0) {
            in_run = true;
          }
          ++depth;
        } else if (event.local() == "si") {
          bytes.clear();
          hash = Fnv64();
          collecting = true;
          depth = 0;
          in_run = false;
          text_depth = 0;
        }
        break;
      case xml::EventKind::Empty:
        // An empty entry still takes its index, so later indexes stay right.
        if (!collecting && event.local() == "si") table.push_back({}, kFnvOffsetBasis);
        break;
      case xml::EventKind::Text:
      case xml::EventKind::CData:
        if (collecting && text_depth != 0 && depth == text_depth) {
          hash.add(event.text);
          bytes.append(event.text);
        }
        break;
      case xml::EventKind::GeneralRef:
        if (collecting && text_depth != 0 && depth == text_depth) {
          size_t before = bytes.size();
          VEMORA_TRY(append_general_ref(bytes, event.text));
          hash.add(std::string_view(bytes).substr(before));
        }
        break;
      case xml::EventKind::End:
        if (collecting && depth > 0) {
          if (depth == text_depth) text_depth = 0;
          if (depth == 1) in_run = false;
          --depth;
        } else if (collecting) {
          // The end tag of the entry itself (end tags match their start tags).
          text.clear();
          append_utf8_lossy(text, bytes);
          table.push_back(text, hash.value());
          collecting = false;
        }
        break;
      case xml::EventKind::Eof:
        table.shrink_to_fit();
        return table;
      default:
        break;
    }
  }
}

Result<SharedStringTable> read_shared_strings(const zip::Archive& package) {
  std::optional<size_t> index = package.find(kSharedStringsPart);
  if (!index) return SharedStringTable{};
  VEMORA_TRY_ASSIGN(zip::EntryReader entry, package.open(*index));
  return parse_shared_strings(entry);
}

}  // namespace vemora
