/*
 * Carries method calls and their answers across a binary messenger, turning codec failures into
 * error responses. Outgoing calls are encoded, sent under the channel's name and their replies
 * decoded for the callback; incoming messages are decoded and passed to the handler with a result
 * object that answers them. The messenger is reached through live(), which yields null once its
 * lifetime token has expired.
 */
#include "engine/method_channel.h"

#include <glib.h>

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
    // A value that cannot be encoded, such as a string that is not UTF-8, still gets an answer.
    // The throw comes before the responder is used, so it can take this replacement.
    bytes = encodeResponse(MethodResponse::error("encode_failed", e.what()));
  }
  responder_.respond(std::move(bytes));
}

MethodChannel::MethodChannel(BinaryMessenger& messenger, std::string name)
    : messenger_(messenger), lifetime_(messenger.lifetime()), name_(std::move(name)) {}

MethodChannel::~MethodChannel() {
  // Handlers are registered by name, so a channel that set none must not clear that name's entry.
  if (handlerSet_) {
    if (BinaryMessenger* m = live()) m->setMessageHandler(name_, {});
  }
}

namespace {

// The answer for a call on a channel whose messenger is gone, still after the call returns.
void answerLater(MethodResponseCallback onResponse) {
  auto* boxed = new MethodResponseCallback(std::move(onResponse));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        // An exception must not unwind through GLib's C frames.
        try {
          (*static_cast<MethodResponseCallback*>(data))(MethodResponse::notImplemented());
        } catch (...) {
          g_warning("method response callback failed");
        }
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<MethodResponseCallback*>(data); });
}

}  // namespace

void MethodChannel::invokeMethod(const std::string& method, ChannelValue arguments,
                                 MethodResponseCallback onResponse) {
  BinaryMessenger* messenger = live();
  if (!messenger) {
    if (onResponse) answerLater(std::move(onResponse));
    return;
  }
  ChannelBytes message;
  try {
    message = encodeMethodCall(MethodCall{method, std::move(arguments)});
  } catch (const CodecError& e) {
    // Unlike the answer for a dead messenger, this one arrives before invokeMethod returns.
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
  messenger->send(name_, std::move(message), std::move(reply));
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
  BinaryMessenger* messenger = live();
  if (!handler || !messenger) {
    if (messenger) messenger->setMessageHandler(name_, {});
    handlerSet_ = false;
    return;
  }
  handlerSet_ = true;
  messenger->setMessageHandler(
      name_, [handler = std::move(handler)](const ChannelBytes& message, BinaryResponder responder) {
        // The result takes the responder before decoding, so a malformed call can be answered too.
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
