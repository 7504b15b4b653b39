#include "workbook/shared_strings.hpp"

#include "support/fnv.hpp"
#include "support/utf8.hpp"
#include "workbook/xml_text.hpp"

namespace vemora {

namespace {
constexpr std::string_view kSharedStringsPart = "xl/sharedStrings.xml";
}

Result<SharedStringTable> parse_shared_strings(ByteStream& part) {
  SharedStringTable table;
  xml::Reader reader(part);
  std::string bytes;  // the current entry's bytes, reused from entry to entry
  Fnv64 hash;
  bool collecting = false;
  while (true) {
    VEMORA_TRY_ASSIGN(xml::Event event, reader.next());
    switch (event.kind) {
      case xml::EventKind::Start:
        if (event.local() == "si") {
          bytes.clear();
          hash = Fnv64();
          collecting = true;
        }
        break;
      case xml::EventKind::Empty:
        // An empty entry still takes its index, so later indexes stay right.
        if (event.local() == "si") table.push_back(SharedString{});
        break;
      case xml::EventKind::Text:
      case xml::EventKind::CData:
        if (collecting) {
          hash.add(event.text);
          bytes.append(event.text);
        }
        break;
      case xml::EventKind::GeneralRef:
        if (collecting) {
          size_t before = bytes.size();
          VEMORA_TRY(append_general_ref(bytes, event.text));
          hash.add(std::string_view(bytes).substr(before));
        }
        break;
      case xml::EventKind::End:
        if (event.local() == "si") {
          SharedString entry;
          append_utf8_lossy(entry.text, bytes);
          entry.hash = hash.value();
          table.push_back(std::move(entry));
          collecting = false;
        }
        break;
      case xml::EventKind::Eof:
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
