#pragma once
// The application's incoming links: the one that started this run, kept for the whole run,
// and a stream of the links that arrive later, each subscriber's own copy with repeats within
// 2 s dropped.
//
//   auto links = container.read(incomingLinksProvider);
//   auto first = links->initialIncomingLink();          // the same answer for every reader
//   subscription = links->incomingLinkStream([](const AppLink& l) { ... });

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/binary_messenger.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/async/stream.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "service/links/app_link.h"

namespace qv {

// The desktop's side: the link text the run started with (none, or empty, for none) and the
// links it hands over while the run goes on.
class AppLinksSource {
 public:
  virtual ~AppLinksSource() = default;
  virtual async::Future<std::optional<std::string>> initialLink() = 0;
  // A broadcast stream of the links that arrive later, read as URIs.
  virtual async::Stream<AppLink> links() = 0;
};

// Lets a link through at most once within any 2 s.
class LinkRepeatFilter {
 public:
  static constexpr std::chrono::seconds kWindow{2};

  // True when the link is let through (and remembered from now).
  bool admit(const AppLink& link);
  // Starts out knowing a link let through at `at`.
  void remember(const std::string& text, async::MonoTime at) { seen_[text] = at; }

 private:
  std::map<std::string, async::MonoTime> seen_;
};

class IncomingLinks {
 public:
  explicit IncomingLinks(std::shared_ptr<AppLinksSource> source) : source_(std::move(source)) {}

  // The launch's link, asked of the desktop once per run; a text that is no URI is none.
  async::Future<std::optional<AppLink>> initialIncomingLink();
  // The later links for one subscriber, through a filter of its own that knows the initial
  // link once that has been read; delivered until the subscription is cancelled.
  [[nodiscard]] async::Subscription incomingLinkStream(std::function<void(const AppLink&)> onLink);

 private:
  struct Record {
    async::MonoTime readAt;
    std::string text;
  };
  std::shared_ptr<AppLinksSource> source_;
  std::optional<async::Future<std::optional<AppLink>>> initial_;
  std::shared_ptr<std::optional<Record>> record_ = std::make_shared<std::optional<Record>>();
};

// The engine's app-links channel: the pending links the launcher holds (the command line's,
// then those the desktop opened on this instance), and its "onLink" calls.
class EngineAppLinks final : public AppLinksSource, public std::enable_shared_from_this<EngineAppLinks> {
 public:
  explicit EngineAppLinks(engine::BinaryMessenger* messenger);
  ~EngineAppLinks() override;
  async::Future<std::optional<std::string>> initialLink() override;
  async::Stream<AppLink> links() override { return controller_.stream(); }

 private:
  void deliver(const std::string& text);

  std::shared_ptr<class EngineAppLinksChannel> channel_;
  async::StreamController<AppLink> controller_ = async::StreamController<AppLink>::broadcast();
  std::optional<async::Future<std::optional<std::string>>> initial_;
};

// The messenger of the application's side of the engine; none outside the bundle.
extern const state::Provider<engine::BinaryMessenger*> appLinksMessengerProvider;

extern const state::Provider<std::shared_ptr<AppLinksSource>> appLinksSourceProvider;

extern const state::Provider<std::shared_ptr<IncomingLinks>> incomingLinksProvider;

}  // namespace qv
