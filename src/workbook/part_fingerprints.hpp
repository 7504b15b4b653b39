// Part fingerprints: parts of a package that are compared only as wholes (data
// connections, external links, query tables, pivot tables and caches, charts, drawings,
// media), each reduced to a title for people, a summary of its first settings and a 64-bit
// hash that decides sameness.
//
// An XML part is read as a canonical stream of tokens, so that attribute order, namespace
// prefixes, white space, comments and the volatile attributes refreshDate, lastRefresh and
// updatedVersion do not count; any other part is hashed byte for byte. Secrets are masked
// in the summary, which users see, but still count in the hash: whole attribute values of
// password-like attributes, and the values of Password= and Pwd= items inside connection
// strings.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"
#include "support/zip_reader.hpp"

namespace vemora {

// What a user sees in place of a secret.
inline constexpr std::string_view kMaskedSecret = "••••";

struct PartFingerprint {
  std::string title;    // "{category} · {label}"
  std::string summary;  // first eight shown tokens, or "{n} bytes"
  uint64_t hash = 0;

  bool operator==(const PartFingerprint&) const = default;
};

// Part path (the entry name as stored) to its fingerprint.
using PartFingerprintMap = std::map<std::string, PartFingerprint>;

// Fingerprints every entry whose name begins with one of `prefixes` (byte-exact) and does
// not end with "/", in archive order. The first failure ends the whole read: the zip
// reader's and the input/output texts, the UTF-8 text of an XML part that is not UTF-8,
// the XML reader's texts and those of resolve_general_ref.
Result<PartFingerprintMap> read_part_fingerprints(const zip::Archive& package,
                                                  const std::vector<std::string_view>& prefixes,
                                                  std::string_view category);

// As read_part_fingerprints, except that XML parts get no summary: a comparison needs
// the summary only of parts that differ (read_part_fingerprint), so that a large part's
// summary is never held for a part that is the same on both sides.
Result<PartFingerprintMap> read_part_hashes(const zip::Archive& package,
                                            const std::vector<std::string_view>& prefixes,
                                            std::string_view category);

// The fingerprint of the entry named `path`, summary included, with the errors of
// read_part_fingerprints.
Result<PartFingerprint> read_part_fingerprint(const zip::Archive& package, const std::string& path,
                                              std::string_view category);

// The fingerprint of one part from its path and bytes: XML when the path ends with ".xml"
// or ".rels", bytes otherwise.
Result<PartFingerprint> fingerprint_part(std::string_view path, std::string_view bytes,
                                         std::string_view category);

}  // namespace vemora
