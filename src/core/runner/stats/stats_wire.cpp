/*
 * Encodes the request and decodes the reply of a statistics call without a protobuf library. A
 * reply body goes through unframeGrpcMessage first, and the message it returns goes to
 * parseQueryStatsResponse, which hands each nested stat to parseStat. Both parsing levels walk
 * their bytes with a Reader, whose position only moves forward. Malformed input raises
 * StatsFormatError, so no partial list is returned.
 */
#include "core/runner/stats/stats_wire.h"

#include <cstdint>

#include "platform/text/text.h"

namespace qv {
namespace {

constexpr int kWireVarint = 0;
constexpr int kWireFixed64 = 1;
constexpr int kWireLength = 2;
constexpr int kWireFixed32 = 5;

void appendVarint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// Holds a view and hands out views, so the underlying buffer must outlive both. pos_ never passes
// the end of the buffer.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  bool atEnd() const { return pos_ >= bytes_.size(); }

  // Each byte adds seven bits, lowest group first: 0xAC 0x02 gives 44 + (2 << 7) = 300.
  std::uint64_t varint() {
    std::uint64_t value = 0;
    for (int i = 0;; ++i) {
      if (i >= 10) throw StatsFormatError("varint longer than 64 bits");
      if (pos_ >= bytes_.size()) throw StatsFormatError("varint runs past end of buffer");
      const auto byte = static_cast<std::uint8_t>(bytes_[pos_++]);
      // The tenth byte can carry only the 64th bit; anything above it is dropped.
      value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
      if ((byte & 0x80) == 0) return value;
    }
  }

  std::string_view take(std::uint64_t n) {
    // Comparing with the remaining size avoids pos_ + n, which could wrap for a huge length and
    // pass the check.
    if (n > bytes_.size() - pos_) throw StatsFormatError("length-delimited field runs past buffer");
    auto part = bytes_.substr(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return part;
  }

  std::string_view lengthDelimited() { return take(varint()); }

  // Steps over a value by its wire type alone. Types without a case here throw, since the reader
  // could not tell where the next key starts.
  void skip(int wireType) {
    switch (wireType) {
      case kWireVarint: varint(); return;
      case kWireFixed64: take(8); return;
      case kWireLength: lengthDelimited(); return;
      case kWireFixed32: take(4); return;
      default: throw StatsFormatError("unsupported protobuf wire type " + std::to_string(wireType));
    }
  }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

// Missing fields keep their defaults, an empty name and 0; a repeated field overwrites the earlier
// one.
StatsCounter parseStat(std::string_view message) {
  StatsCounter counter;
  Reader in(message);
  while (!in.atEnd()) {
    const auto key = in.varint();
    const auto field = key >> 3;
    const auto wire = static_cast<int>(key & 7);
    if (field == 1 && wire == kWireLength) {
      counter.name = text::decodeUtf8Lossy(in.lengthDelimited());
    } else if (field == 2 && wire == kWireVarint) {
      counter.value = static_cast<std::int64_t>(in.varint());
    } else {
      in.skip(wire);
    }
  }
  return counter;
}

}  // namespace

std::string encodeQueryStatsRequest(std::string_view pattern) {
  std::string message;
  // An empty pattern leaves the message empty, so the frame is just five zero bytes.
  if (!pattern.empty()) {
    message.push_back(0x0A);
    appendVarint(message, pattern.size());
    message.append(pattern);
  }
  std::string frame(5, '\0');
  const auto n = static_cast<std::uint32_t>(message.size());
  frame[1] = static_cast<char>((n >> 24) & 0xFF);
  frame[2] = static_cast<char>((n >> 16) & 0xFF);
  frame[3] = static_cast<char>((n >> 8) & 0xFF);
  frame[4] = static_cast<char>(n & 0xFF);
  return frame + message;
}

std::string_view unframeGrpcMessage(std::string_view body) {
  if (body.empty()) return {};
  if (body.size() < 5) throw StatsFormatError("gRPC frame shorter than its 5-byte prefix");
  if (body[0] != 0) throw StatsFormatError("compressed gRPC frame unsupported");
  // The casts to uint8_t come first because char may be signed, and a byte such as 0xC8 would
  // otherwise be sign-extended into the higher bits.
  const std::uint64_t declared = (std::uint64_t{static_cast<std::uint8_t>(body[1])} << 24) |
                                 (std::uint64_t{static_cast<std::uint8_t>(body[2])} << 16) |
                                 (std::uint64_t{static_cast<std::uint8_t>(body[3])} << 8) |
                                 std::uint64_t{static_cast<std::uint8_t>(body[4])};
  const std::size_t got = body.size() - 5;
  if (got < declared) {
    throw StatsFormatError("truncated gRPC frame: declared " + std::to_string(declared) + ", got " +
                           std::to_string(got));
  }
  return body.substr(5, static_cast<std::size_t>(declared));
}

std::vector<StatsCounter> parseQueryStatsResponse(std::string_view message) {
  std::vector<StatsCounter> counters;
  Reader in(message);
  while (!in.atEnd()) {
    const auto key = in.varint();
    // A key of 0x0A splits into field 1 and wire type 2.
    const auto field = key >> 3;
    const auto wire = static_cast<int>(key & 7);
    if (field == 1 && wire == kWireLength) {
      counters.push_back(parseStat(in.lengthDelimited()));
    } else {
      in.skip(wire);
    }
  }
  return counters;
}

}  // namespace qv
