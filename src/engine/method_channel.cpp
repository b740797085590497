#include "engine/method_channel.h"

namespace qv::engine {

void MethodResult::success(ChannelValue value) { respond(MethodResponse::success(std::move(value))); }

void MethodResult::error(std::string code, std::optional<std::string> message, ChannelValue details) {
  respond(MethodResponse::error(std::move(code), std::move(message), std::move(details)));
}

void MethodResult::notImplemented() { respond(MethodResponse::notImplemented()); }

void MethodResult::respond(const MethodResponse& response) {
  if (responder_.answered()) return;
  ChannelBytes bytes;
  try {
    bytes = encodeResponse(response);
  } catch (const CodecError& e) {
    bytes = encodeResponse(MethodResponse::error("encode_failed", e.what()));
  }
  responder_.respond(std::move(bytes));
}

MethodChannel::MethodChannel(BinaryMessenger& messenger, std::string name)
    : messenger_(messenger), name_(std::move(name)) {}

MethodChannel::~MethodChannel() {
  if (handlerSet_) messenger_.setMessageHandler(name_, {});
}

void MethodChannel::invokeMethod(const std::string& method, ChannelValue arguments,
                                 MethodResponseCallback onResponse) {
  ChannelBytes message;
  try {
    message = encodeMethodCall(MethodCall{method, std::move(arguments)});
  } catch (const CodecError& e) {
    if (onResponse) onResponse(MethodResponse::error("encode_failed", e.what()));
    return;
  }
  BinaryReply reply;
  if (onResponse) {
    reply = [onResponse = std::move(onResponse)](const ChannelBytes& answer) {
      MethodResponse response;
      try {
        response = decodeResponse(answer);
      } catch (const CodecError& e) {
        response = MethodResponse::error(kMalformedAnswerCode, e.what());
      }
      onResponse(response);
    };
  }
  messenger_.send(name_, std::move(message), std::move(reply));
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
  if (!handler) {
    messenger_.setMessageHandler(name_, {});
    handlerSet_ = false;
    return;
  }
  handlerSet_ = true;
  messenger_.setMessageHandler(
      name_, [handler = std::move(handler)](const ChannelBytes& message, BinaryResponder responder) {
        MethodResult result(std::move(responder));
        MethodCall call;
        try {
          call = decodeMethodCall(message);
        } catch (const CodecError& e) {
          result.error(kMalformedCallCode, e.what());
          return;
        }
        handler(call, result);
      });
}

}  // namespace qv::engine
