#pragma once
// The last lines of a core log file, for failure reports.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/data_class.h"

namespace qv {

// Where an earlier attempt's output ended: the offset and the bytes just before it, so a
// later read can start after them while they are still in place.
struct LogTailMark {
  std::uint64_t offset = 0;
  std::string bytesBefore;
  bool operator==(const LogTailMark&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

inline constexpr std::size_t kLogTailLines = 60;
inline constexpr std::uint64_t kLogTailBytes = 65536;

// At most the last 60 lines of the last 64 KiB; from the mark on when it still fits. Never
// fails: a missing or unreadable file gives no lines.
std::vector<std::string> readLogTail(const std::filesystem::path& path, const std::optional<LogTailMark>& mark = std::nullopt);

}  // namespace qv

QV_DATA_CLASS_HASH(qv::LogTailMark);
