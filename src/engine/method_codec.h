#pragma once
// The standard method codec: how values, method calls and their answers become bytes.
//
// Value: one type byte, then its payload. Sizes are unsigned LEB128 (at most 32 bits).
//   0 null | 1 true | 2 false | 3 int64 (8 bytes, little endian) | 4 double (8 bytes, IEEE,
//   little endian) | 5 string (size, UTF-8 bytes) | 6 byte list (size, bytes) |
//   7 list (count, values) | 8 map (count, key value pairs)
// Method call: the method name as a string value, then the arguments value.
// Answer: 0 then the result value (success); 1 then the code as a string value, the message as
// a string or null value and the details value (error); no bytes at all (not implemented).

#include <optional>
#include <stdexcept>
#include <string>

#include "engine/channel_value.h"

namespace qv::engine {

// A message that is not well formed. Decoding never reads past the input, never allocates
// more than the input can describe and limits nesting, so hostile bytes end here.
class CodecError : public std::runtime_error {
 public:
  explicit CodecError(const std::string& detail) : std::runtime_error("CodecError: " + detail) {}
};

struct MethodCall {
  std::string method;
  ChannelValue arguments;
  bool operator==(const MethodCall&) const = default;
};

struct MethodResponse {
  enum class Kind { success, error, notImplemented };
  Kind kind = Kind::notImplemented;
  ChannelValue result;                      // success
  std::string errorCode;                    // error
  std::optional<std::string> errorMessage;  // error
  ChannelValue errorDetails;                // error
  bool operator==(const MethodResponse&) const = default;

  static MethodResponse success(ChannelValue value = {});
  static MethodResponse error(std::string code, std::optional<std::string> message = std::nullopt,
                              ChannelValue details = {});
  static MethodResponse notImplemented();
  bool isSuccess() const { return kind == Kind::success; }
  std::string toString() const;
};

// Nesting beyond this is refused as malformed.
inline constexpr int kMaxValueDepth = 256;

ChannelBytes encodeValue(const ChannelValue& value);
ChannelValue decodeValue(const ChannelBytes& bytes);  // throws CodecError

ChannelBytes encodeMethodCall(const MethodCall& call);
MethodCall decodeMethodCall(const ChannelBytes& bytes);  // throws CodecError

ChannelBytes encodeResponse(const MethodResponse& response);
MethodResponse decodeResponse(const ChannelBytes& bytes);  // throws CodecError

}  // namespace qv::engine
