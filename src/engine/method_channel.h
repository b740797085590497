#pragma once
// Method channels over a binary messenger with the standard method codec.

#include <functional>
#include <memory>
#include <string>

#include "engine/binary_messenger.h"
#include "engine/method_codec.h"

namespace qv::engine {

// The answer to one method call. Copies share one answer: the first of success, error or
// notImplemented wins, later ones are ignored. Unanswered, it answers "not implemented".
class MethodResult {
 public:
  MethodResult() = default;
  explicit MethodResult(BinaryResponder responder) : responder_(std::move(responder)) {}
  void success(ChannelValue value = {});
  void error(std::string code, std::optional<std::string> message = std::nullopt, ChannelValue details = {});
  void notImplemented();
  void respond(const MethodResponse& response);
  bool answered() const { return responder_.answered(); }

 private:
  BinaryResponder responder_;
};

using MethodCallHandler = std::function<void(const MethodCall& call, MethodResult result)>;
using MethodResponseCallback = std::function<void(const MethodResponse& response)>;

// Error code given to the caller when the other side's answer cannot be decoded.
inline constexpr const char* kMalformedAnswerCode = "malformed_answer";
// Error code answered to a caller whose call cannot be decoded.
inline constexpr const char* kMalformedCallCode = "malformed_call";

// A channel may outlive its messenger (an application object kept past its window): it then
// answers every call "not implemented" and sets no handler.
class MethodChannel {
 public:
  MethodChannel(BinaryMessenger& messenger, std::string name);
  ~MethodChannel();  // clears the handler this channel set
  MethodChannel(const MethodChannel&) = delete;
  MethodChannel& operator=(const MethodChannel&) = delete;

  const std::string& name() const { return name_; }
  void invokeMethod(const std::string& method, ChannelValue arguments, MethodResponseCallback onResponse = {});
  // An empty handler clears it; calls then answer "not implemented".
  void setMethodCallHandler(MethodCallHandler handler);

 private:
  BinaryMessenger* live() const { return lifetime_.expired() ? nullptr : &messenger_; }

  BinaryMessenger& messenger_;
  std::weak_ptr<void> lifetime_;
  std::string name_;
  bool handlerSet_ = false;
};

}  // namespace qv::engine
