#pragma once
// Writes small geosite.dat / geoip.dat images for tests: the same protobuf layout as the real
// databases (a repeated field 1 of entries whose own field 1 is the name), so the reader is
// tested against bytes it will meet, not against committed binaries.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>

namespace qv::geo_test {

inline void appendVarint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

inline void appendField(std::string& out, int field, std::string_view payload) {
  appendVarint(out, (static_cast<std::uint64_t>(field) << 3) | 2);
  appendVarint(out, payload.size());
  out += payload;
}

// One entry: the name, then a domain/CIDR sub-message the reader must step over.
inline std::string geoEntry(std::string_view name) {
  std::string entry;
  appendField(entry, 1, name);
  std::string child;
  appendField(child, 2, "example.test");
  appendField(entry, 2, child);
  return entry;
}

inline std::string geoImage(std::initializer_list<std::string_view> names) {
  std::string out;
  for (const auto name : names) appendField(out, 1, geoEntry(name));
  return out;
}

inline void writeBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace qv::geo_test
