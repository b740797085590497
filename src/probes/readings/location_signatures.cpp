/*
 * Reduces a location list to texts that can be compared or hashed, independent of the order in
 * which entries arrive. Panel placeholders are dropped, each remaining entry becomes one string,
 * and sortedJoin orders and joins them. Sorting goes through utf16Less, which decodes UTF-8 on the
 * fly with two Utf16Reader objects and compares UTF-16 code units instead of bytes.
 */
#include "probes/readings/location_signatures.h"

#include <algorithm>
#include <cstdint>

#include "locations/model/location_entry.h"
#include "platform/crypto/crypto.h"

namespace qv {

namespace {

// The next UTF-16 code unit of `text` from `at`, advancing over the UTF-8 sequence; a
// supplementary character yields its high surrogate first, then (with `pendingLow`) its low.
struct Utf16Reader {
  std::string_view text;
  std::size_t at = 0;
  // Zero can mean "none", since a low surrogate is at least 0xDC00.
  std::uint16_t pendingLow = 0;

  bool done() const { return pendingLow == 0 && at >= text.size(); }
  // Call only while done() is false; text[at] is read without a check.
  std::uint16_t next() {
    if (pendingLow != 0) {
      const std::uint16_t low = pendingLow;
      pendingLow = 0;
      return low;
    }
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the text yields its lead byte alone, which keeps the reads
    // below in bounds.
    if (at + length > text.size()) length = 1;
    std::uint32_t cp = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t i = 1; i < length; ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    at += length;
    if (cp < 0x10000) return static_cast<std::uint16_t>(cp);
    // U+1F600 leaves 0xF600 here: the low ten bits give 0xDE00, kept for the next call, and the
    // rest gives 0xD83D, returned now.
    cp -= 0x10000;
    pendingLow = static_cast<std::uint16_t>(0xDC00 | (cp & 0x3FF));
    return static_cast<std::uint16_t>(0xD800 | (cp >> 10));
  }
};

std::string sortedJoin(std::vector<std::string> items, std::string_view separator) {
  std::sort(items.begin(), items.end(), [](const std::string& a, const std::string& b) { return utf16Less(a, b); });
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

}  // namespace

bool utf16Less(std::string_view a, std::string_view b) {
  Utf16Reader x{a};
  Utf16Reader y{b};
  while (!x.done() && !y.done()) {
    const std::uint16_t p = x.next();
    const std::uint16_t q = y.next();
    if (p != q) return p < q;
  }
  // With all shared units equal, the shorter text is less; equal texts give false.
  return x.done() && !y.done();
}

std::vector<LocationEntry> dialableEntries(const std::vector<LocationEntry>& entries) {
  std::vector<LocationEntry> out;
  for (const auto& entry : entries) {
    if (!isPanelPlaceholder(entry)) out.push_back(entry);
  }
  return out;
}

std::string locationSetSignatureText(const std::vector<LocationEntry>& entries) {
  std::vector<std::string> items;
  for (const auto& entry : entries) {
    if (isPanelPlaceholder(entry)) continue;
    items.push_back(entry.name + "|" + entry.host + ":" + std::to_string(entry.port));
  }
  return sortedJoin(std::move(items), ",");
}

std::string entryJsonText(const LocationEntry& entry) {
  // A text field that is not valid UTF-8 must not make the text unwritable.
  return entry.toJson().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string locationListText(const std::vector<LocationEntry>& entries) {
  std::vector<std::string> items;
  for (const auto& entry : entries) {
    if (!isPanelPlaceholder(entry)) items.push_back(entryJsonText(entry));
  }
  // The compact JSON has no raw line breaks, as JSON escapes them inside strings, so each line is
  // one entry.
  return sortedJoin(std::move(items), "\n");
}

std::string sha256Hex(std::string_view text) {
  const auto digest = crypto::sha256(crypto::asBytes(text));
  return crypto::hexEncode(digest);
}

}  // namespace qv
