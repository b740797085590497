#pragma once
// Named channels between the two sides of one engine instance: the host (launcher and
// plug-ins) and the application. A message sent on one side reaches the handler that the other
// side set for the channel; the answer comes back to the sender's callback. Both deliveries
// happen on the main loop after the sending call returns, so handlers never run re-entrantly.

#include <functional>
#include <memory>
#include <string>

#include "engine/channel_value.h"

namespace qv::engine {

// An empty answer means the other side has no handler for the channel ("not implemented").
using BinaryReply = std::function<void(const ChannelBytes& answer)>;

// Answers one message exactly once. Dropping it unanswered answers with an empty reply, so a
// sender is never left waiting.
class BinaryResponder {
 public:
  BinaryResponder() = default;
  explicit BinaryResponder(BinaryReply reply);
  void respond(ChannelBytes answer);
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

using BinaryHandler = std::function<void(const ChannelBytes& message, BinaryResponder responder)>;

class BinaryMessenger {
 public:
  virtual ~BinaryMessenger() = default;
  virtual void send(const std::string& channel, ChannelBytes message, BinaryReply onReply) = 0;
  // An empty handler clears the channel.
  virtual void setMessageHandler(const std::string& channel, BinaryHandler handler) = 0;
  // Expires when the messenger goes away (with its view); channels that outlive it check this.
  virtual std::weak_ptr<void> lifetime() const = 0;
};

// Owns both sides. Messages still in flight when it goes away are dropped.
class MessengerPair {
 public:
  MessengerPair();
  ~MessengerPair();
  MessengerPair(const MessengerPair&) = delete;
  MessengerPair& operator=(const MessengerPair&) = delete;

  BinaryMessenger& host();
  BinaryMessenger& app();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace qv::engine
