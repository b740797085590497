#include "engine/binary_messenger.h"

#include <glib.h>

#include <exception>
#include <unordered_map>

namespace qv::engine {

struct BinaryResponder::State {
  BinaryReply reply;
  bool done = false;
  ~State() {
    if (!done && reply) reply({});
  }
};

BinaryResponder::BinaryResponder(BinaryReply reply) : state_(std::make_shared<State>()) {
  state_->reply = std::move(reply);
}

void BinaryResponder::respond(ChannelBytes answer) {
  if (!state_ || state_->done) return;
  state_->done = true;
  if (state_->reply) state_->reply(answer);
}

bool BinaryResponder::answered() const { return !state_ || state_->done; }

namespace {

// Runs fn once on the default main context, after the current dispatch.
void post(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        // No exception may unwind through the main loop's C frames.
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (const std::exception& e) {
          g_warning("channel handler failed: %s", e.what());
        } catch (...) {
          g_warning("channel handler failed");
        }
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

struct MessengerPair::Shared : std::enable_shared_from_this<MessengerPair::Shared> {
  class Side : public BinaryMessenger {
   public:
    Side(Shared& shared, int index) : shared_(shared), index_(index) {}
    void send(const std::string& channel, ChannelBytes message, BinaryReply onReply) override {
      shared_.deliver(1 - index_, channel, std::move(message), std::move(onReply));
    }
    void setMessageHandler(const std::string& channel, BinaryHandler handler) override {
      auto& table = shared_.handlers[index_];
      if (handler) {
        table[channel] = std::make_shared<BinaryHandler>(std::move(handler));
      } else {
        table.erase(channel);
      }
    }
    std::weak_ptr<void> lifetime() const override { return shared_.weak_from_this(); }

   private:
    Shared& shared_;
    int index_;
  };

  Side sides[2] = {Side(*this, 0), Side(*this, 1)};
  std::unordered_map<std::string, std::shared_ptr<BinaryHandler>> handlers[2];

  void deliver(int to, const std::string& channel, ChannelBytes message, BinaryReply onReply) {
    std::weak_ptr<Shared> weak = shared_from_this();
    // The answer goes back through the main loop as well, and only while the pair lives.
    BinaryReply answer = [weak, onReply = std::move(onReply)](const ChannelBytes& bytes) {
      if (!onReply) return;
      post([weak, onReply, bytes] {
        if (weak.lock()) onReply(bytes);
      });
    };
    post([weak, to, channel, message = std::move(message), answer = std::move(answer)]() mutable {
      auto self = weak.lock();
      if (!self) return;
      const auto it = self->handlers[to].find(channel);
      if (it == self->handlers[to].end()) {
        answer({});
        return;
      }
      auto handler = it->second;  // kept alive even if the handler clears itself
      (*handler)(message, BinaryResponder(std::move(answer)));
    });
  }
};

MessengerPair::MessengerPair() : shared_(std::make_shared<Shared>()) {}
MessengerPair::~MessengerPair() {
  // Handlers may hold responders whose drop would post into a dead pair; weak refs cover it.
  for (auto& table : shared_->handlers) table.clear();
}
BinaryMessenger& MessengerPair::host() { return shared_->sides[0]; }
BinaryMessenger& MessengerPair::app() { return shared_->sides[1]; }

}  // namespace qv::engine
