/*
 * Keeps the hardware id in a file and holds the helpers that check, mask and rescue such ids.
 * Reading and writing first await the directory, then work on the file in it; an absent file gives
 * none, while other failures reach the caller as exceptions.
 */
#include "service/device/id_file/device_id_file.h"

#include <algorithm>

#include "platform/files/files.h"
#include "platform/regex/regex.h"
#include "platform/text/text.h"

namespace qv {

async::Future<std::optional<std::string>> DeviceIdFileStore::read() {
  auto dirFuture = directory_();
  auto dir = co_await dirFuture;
  auto content = files::readFileIfExists(dir / kDeviceIdFileName);
  if (!content) co_return std::nullopt;
  co_return std::string(text::trim(*content));
}

async::Future<bool> DeviceIdFileStore::write(std::string id) {
  auto dirFuture = directory_();
  auto dir = co_await dirFuture;
  files::ensureDirectory(dir);
  files::AtomicWriteOptions options;
  // The staging file sits in the target's own directory, so the final rename stays within one file
  // system.
  options.tempPath = dir / (std::string(kDeviceIdFileName) + ".tmp");
  files::writeFileAtomically(dir / kDeviceIdFileName, id, options);
  co_return true;
}

async::Future<std::optional<std::string>> readHwidFile(DeviceIdFileStore& store) { return store.read(); }

async::Future<bool> writeHwidFile(DeviceIdFileStore& store, std::string id) { return store.write(std::move(id)); }

bool isHwidShaped(const std::optional<std::string_view>& text) {
  if (!text) return false;
  if (text->size() < 10 || text->size() > 64) return false;
  return std::all_of(text->begin(), text->end(), [](char c) {
    // Explicit ASCII ranges do not depend on the locale and reject the bytes of any multi-byte
    // character.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '=' || c == '-';
  });
}

std::string maskSecret(const std::optional<std::string_view>& value) {
  if (!value || value->empty()) return "<null>";
  const auto points = text::toCodePoints(*value);
  // Seven is the shortest length that still hides something: "abcdefg" becomes "abc***efg", while
  // six characters would be shown in full.
  if (points.size() < 7) return "***";
  return text::fromCodePoints(std::u32string_view(points).substr(0, 3)) + "***" +
         text::fromCodePoints(std::u32string_view(points).substr(points.size() - 3));
}

std::optional<std::string> salvageHwidFromPrefs(std::string_view bytes, std::string_view storePrefix, std::string_view key) {
  // Latin-1 gives every byte a character, so a file that is not UTF-8 is still searched whole.
  const std::string subject = text::decodeLatin1(bytes);
  std::string pattern = "\"";
  // With the prefix "qv" both "qv.key" and "key" match, but "other.key" does not, because the
  // opening quote must come directly before.
  if (!storePrefix.empty()) pattern += "(?:" + regex::escape(storePrefix) + "\\.)?";
  pattern += regex::escape(key) + "\"[ \\t\\r\\n\\f\\v]*:[ \\t\\r\\n\\f\\v]*\"([A-Za-z0-9=-]{10,64})\"";
  const regex::Regex re(pattern);
  auto match = re.search(subject);
  if (!match) return std::nullopt;
  // The captured alphabet is ASCII, so the Latin-1 decoding has not changed these bytes.
  return std::string((*match)[1]);
}

bool isAllZeroBytes(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\0'; });
}

}  // namespace qv
