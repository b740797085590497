/*
 * Keeps listeners in a shared list of slots, which notifyListeners copies and runs, while each
 * subscription can mark its own slot inactive and take it out.
 */
#include "platform/router/listenable.h"

#include <algorithm>
#include <exception>

#include "platform/async/microtask.h"

namespace qv::router {

ChangeNotifier::~ChangeNotifier() {
  for (auto& slot : *slots_) slot->active = false;
}

async::Subscription ChangeNotifier::addListener(std::function<void()> listener) {
  auto slot = std::make_shared<Slot>(Slot{std::move(listener), true});
  slots_->push_back(slot);
  // Weak references let the subscription outlive the notifier without keeping its list or listener
  // alive.
  std::weak_ptr<std::vector<std::shared_ptr<Slot>>> weakSlots = slots_;
  std::weak_ptr<Slot> weakSlot = slot;
  return async::Subscription([weakSlots, weakSlot] {
    auto slot = weakSlot.lock();
    if (!slot) return;
    // Cleared before the erase, because a notification already running holds a copy of the list
    // and checks only this flag.
    slot->active = false;
    if (auto slots = weakSlots.lock()) {
      slots->erase(std::remove(slots->begin(), slots->end(), slot), slots->end());
    }
  });
}

void ChangeNotifier::notifyListeners() {
  // A copy: listeners may add or remove listeners, or destroy this notifier.
  const auto snapshot = *slots_;
  for (const auto& slot : snapshot) {
    if (!slot->active) continue;
    try {
      slot->fn();
    } catch (...) {
      async::reportUncaughtError(std::current_exception());
    }
  }
}

bool ChangeNotifier::hasListeners() const { return !slots_->empty(); }

}  // namespace qv::router
