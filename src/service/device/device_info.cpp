/*
 * Gathers the operating system facts from the release files and the machine id under a root
 * directory. osInfo() looks up each value through osReleaseValue(), which hands the raw text to
 * unquote(), and keeps the finished result for later calls.
 */
#include "service/device/device_info.h"

#include "platform/files/files.h"
#include "platform/text/text.h"

namespace qv {

std::size_t OsInfo::hash() const { return hashFields<OsInfo>(name, id, versionId, machineId); }

std::string OsInfo::toString() const {
  return DataString("OsInfo")
      .field("name", name)
      .field("id", id)
      .field("versionId", versionId)
      .field("machineId", machineId)
      .str();
}

namespace {

// Single-quoted text is taken literally; in double quotes a backslash is dropped and the character
// after it kept, so "A \"B\"" gives A "B". The size check stops a lone quote from counting as both
// ends.
std::string unquote(std::string_view raw) {
  raw = text::trim(raw);
  if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'') return std::string(raw.substr(1, raw.size() - 2));
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
    std::string out;
    const auto inner = raw.substr(1, raw.size() - 2);
    for (std::size_t i = 0; i < inner.size(); ++i) {
      if (inner[i] == '\\' && i + 1 < inner.size()) ++i;
      out += inner[i];
    }
    return out;
  }
  return std::string(raw);
}

}  // namespace

std::optional<std::string> osReleaseValue(std::string_view content, std::string_view key) {
  for (auto line : text::split(content, '\n')) {
    line = text::trim(line);
    if (line.empty() || line.front() == '#') continue;
    // Splitting at the first '=' lets the value contain more of them. The first line with the key
    // wins.
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (text::trim(line.substr(0, eq)) != key) continue;
    return unquote(line.substr(eq + 1));
  }
  return std::nullopt;
}

const OsInfo& DeviceInfoReader::osInfo() {
  // kept_ is set only after the reads succeed, so a throwing read leaves it empty and the next
  // call starts over.
  if (kept_) return *kept_;
  const auto osRelease = files::readFileIfExists(root_ / "etc/os-release");
  const auto lsbRelease = files::readFileIfExists(root_ / "etc/lsb-release");
  auto from = [](const std::optional<std::string>& content, std::string_view key) -> std::optional<std::string> {
    if (!content) return std::nullopt;
    auto value = osReleaseValue(*content, key);
    // An empty value counts as missing, so "ID=" falls through to DISTRIB_ID.
    if (value && value->empty()) return std::nullopt;
    return value;
  };
  OsInfo info;
  if (auto name = from(osRelease, "NAME")) info.name = *name;
  if (auto id = from(osRelease, "ID")) {
    info.id = *id;
  } else if (auto distribId = from(lsbRelease, "DISTRIB_ID")) {
    info.id = *distribId;
  }
  info.versionId = from(osRelease, "VERSION_ID");
  if (!info.versionId) info.versionId = from(lsbRelease, "DISTRIB_RELEASE");
  if (auto machineId = files::tryReadFile(root_ / "etc/machine-id", 4096)) {
    const auto trimmed = text::trim(*machineId);
    if (!trimmed.empty()) info.machineId = std::string(trimmed);
  }
  kept_ = std::move(info);
  return *kept_;
}

}  // namespace qv
