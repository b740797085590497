/*
 * Turns the link texts the desktop hands over into parsed app links, in two ways: one answer for
 * the link that started the run, and a stream for those that come later. EngineAppLinks takes the
 * pending texts from the engine channel, answers the launch with the first and feeds the others,
 * along with each "onLink" call, to a broadcast stream. IncomingLinks keeps the parsed launch link
 * and notes when it was read, so that a later subscriber's filter can drop a quick repeat of it.
 */
#include "service/links/incoming_links.h"

#include "engine/engine.h"
#include "engine/method_channel.h"

namespace qv {

// A dropped repeat does not renew the window: a link let through at 0 s is dropped at 1.5 s and
// let through again at 2 s.
bool LinkRepeatFilter::admit(const AppLink& link) {
  const auto now = async::currentClock().monotonicNow();
  for (auto it = seen_.begin(); it != seen_.end();) {
    it = now - it->second >= kWindow ? seen_.erase(it) : std::next(it);
  }
  // Entries of 2 s or older are gone by now, so being in the map is enough to mean a repeat.
  if (seen_.count(link.text)) return false;
  seen_[link.text] = now;
  return true;
}

async::Future<std::optional<AppLink>> IncomingLinks::initialIncomingLink() {
  if (!initial_) {
    // The source and the record are passed as parameters, not captured, because the closure dies
    // at the end of this statement while the coroutine's frame keeps its parameters.
    initial_ = [](std::shared_ptr<AppLinksSource> source,
                  std::shared_ptr<std::optional<Record>> record) -> async::Future<std::optional<AppLink>> {
      auto asking = source->initialLink();
      const std::optional<std::string> text = co_await asking;
      if (!text || text->empty()) co_return std::nullopt;
      auto link = parseAppLink(*text);
      // Only a text that parsed leaves a record; its time is when the answer came, not when it was
      // asked for.
      if (link) *record = Record{async::currentClock().monotonicNow(), link->text};
      co_return link;
    }(source_, record_);
  }
  return *initial_;
}

async::Subscription IncomingLinks::incomingLinkStream(std::function<void(const AppLink&)> onLink) {
  auto filter = std::make_shared<LinkRepeatFilter>();
  // The record is looked at once, when subscribing.
  if (*record_) filter->remember((*record_)->text, (*record_)->readAt);
  // The filter is shared by pointer so that copies of the callback keep one memory of seen links.
  return source_->links().listen([filter, onLink = std::move(onLink)](const AppLink& link) {
    if (filter->admit(link)) onLink(link);
  });
}

class EngineAppLinksChannel {
 public:
  explicit EngineAppLinksChannel(engine::BinaryMessenger& messenger) : channel(messenger, engine::kAppLinksChannel) {}
  engine::MethodChannel channel;
};

EngineAppLinks::EngineAppLinks(engine::BinaryMessenger* messenger) {
  if (messenger == nullptr) return;
  channel_ = std::make_shared<EngineAppLinksChannel>(*messenger);
  channel_->channel.setMethodCallHandler([this](const engine::MethodCall& call, engine::MethodResult result) {
    // A null text means that the argument was no string.
    const auto* text = call.arguments.getIf<std::string>();
    if (call.method != "onLink" || text == nullptr) return result.notImplemented();
    // The call succeeds even when the text is no app link; deliver then drops it.
    deliver(*text);
    result.success();
  });
}

EngineAppLinks::~EngineAppLinks() {
  // The handler holds a bare pointer to this object, so it must be taken off before the object
  // goes.
  if (channel_) channel_->channel.setMethodCallHandler({});
}

void EngineAppLinks::deliver(const std::string& text) {
  if (auto link = parseAppLink(text)) controller_.add(std::move(*link));
}

async::Future<std::optional<std::string>> EngineAppLinks::initialLink() {
  if (initial_) return *initial_;
  async::Completer<std::optional<std::string>> answer;
  // Stored before the channel is asked, so a second caller gets the same future and the pending
  // links are taken once.
  initial_ = answer.future();
  if (!channel_) {
    answer.complete(std::nullopt);
    return *initial_;
  }
  // Tells the callback whether this object still lives; completing the answer needs no member, but
  // deliver does.
  std::weak_ptr<EngineAppLinksChannel> alive = channel_;
  channel_->channel.invokeMethod("takePendingLinks", {}, [this, alive, answer](const engine::MethodResponse& response) {
    // A failed call or a result that is no list leaves this empty, which answers with no link.
    std::vector<std::string> texts;
    if (response.isSuccess())
      if (const auto* list = response.result.getIf<engine::ChannelList>())
        for (const auto& value : *list)
          if (const auto* text = value.getIf<std::string>()) texts.push_back(*text);
    // With texts a, b and c, a is the answer and b and c go to the stream.
    answer.complete(texts.empty() ? std::nullopt : std::optional<std::string>(texts.front()));
    // Links opened before the application listened come after the launch's own.
    if (alive.lock())
      for (std::size_t i = 1; i < texts.size(); ++i) deliver(texts[i]);
  });
  return *initial_;
}

const state::Provider<engine::BinaryMessenger*> appLinksMessengerProvider =
    state::provider([](state::Ref&) -> engine::BinaryMessenger* { return nullptr; });

const state::Provider<std::shared_ptr<AppLinksSource>> appLinksSourceProvider =
    state::provider([](state::Ref& ref) -> std::shared_ptr<AppLinksSource> {
  return std::make_shared<EngineAppLinks>(ref.read(appLinksMessengerProvider));
});

// The launch answer and its record live in this object, so readers must share one instance.
const state::Provider<std::shared_ptr<IncomingLinks>> incomingLinksProvider =
    state::provider([](state::Ref& ref) { return std::make_shared<IncomingLinks>(ref.read(appLinksSourceProvider)); });

}  // namespace qv
