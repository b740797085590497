#pragma once
// The texts that say whether a location list is still the one that was measured, and their
// hashes. Only dialable entries count (panel placeholder rows never do).

#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct LocationEntry;

// The dialable entries of a list, in their order.
std::vector<LocationEntry> dialableEntries(const std::vector<LocationEntry>& entries);

// Each dialable entry as "<name>|<host>:<port>", sorted in UTF-16 code-unit order, joined
// with ",": a change of any name, host or port, or an added or removed location, changes it.
std::string locationSetSignatureText(const std::vector<LocationEntry>& entries);

// The compact JSON text of each dialable entry, sorted in UTF-16 code-unit order, joined with
// a line feed: any change of any field changes it.
std::string locationListText(const std::vector<LocationEntry>& entries);

// The compact JSON text of one entry.
std::string entryJsonText(const LocationEntry& entry);

// SHA-256 of the text's UTF-8 bytes as 64 lowercase hexadecimal digits.
std::string sha256Hex(std::string_view text);

// a < b comparing UTF-16 code units (supplementary characters sort before U+E000..U+FFFF,
// unlike their UTF-8 bytes).
bool utf16Less(std::string_view a, std::string_view b);

}  // namespace qv
