/*
 * Keeps one provider instance up to date within a graph of dependencies. A change marks the
 * dependents as maybe stale, recursively, and queues those with listeners; flush() then brings
 * dependencies up to date first and rebuilds only if a watched result really changed. A rebuild
 * collects its edges anew, and endBuild() drops those no longer used. Edges are raw pointers, so
 * dispose() must take this element out of its dependencies. Callbacks may release the element,
 * hence the shared pointer held while they run.
 */
#include "platform/state/element.h"

#include <algorithm>
#include <unordered_set>

#include "platform/state/provider_container.h"
#include "platform/state/ref.h"

namespace qv::state::detail {

ElementBase::ElementBase(ProviderContainer& container, Key key)
    : container_(&container), key_(std::move(key)), ref_(new Ref(*this)) {}

ElementBase::~ElementBase() = default;

bool ElementBase::propagationSuspended() const { return container_->tearingDown(); }

void ElementBase::buildFirst() { rebuild(); }

void ElementBase::flush() {
  // A flush that comes back to an instance in the middle of its build returns instead of starting
  // a second one.
  if (disposed_ || building_ || dirt_ == Dirt::clean) return;
  auto keep = shared_from_this();
  if (dirt_ == Dirt::maybe) {
    std::uint64_t builds = buildCount_;
    std::size_t i = 0;
    while (dirt_ == Dirt::maybe && i < deps_.size()) {
      ElementBase* target = deps_[i].target;
      target->flush();
      if (disposed_) return;
      if (buildCount_ != builds) {
        // A listener of the dependency read this instance and so rebuilt it meanwhile.
        builds = buildCount_;
        // `deps_` now holds the edges of the newer build, so the old index means nothing.
        i = 0;
        continue;
      }
      if (dirt_ != Dirt::maybe) break;
      // Checked in the order of watching, and the first change ends the walk: the new build may no
      // longer watch the later ones.
      if (deps_[i].changed()) {
        dirt_ = Dirt::must;
        break;
      }
      ++i;
    }
    if (dirt_ == Dirt::maybe) dirt_ = Dirt::clean;
  }
  if (dirt_ == Dirt::must) rebuild();
}

void ElementBase::rebuild() {
  auto keep = shared_from_this();
  // Cleared before the build, so that a change arriving during it can set maybe again and be seen
  // at the end.
  dirt_ = Dirt::clean;
  runDisposers();
  // The old edges stay registered with their targets during the build, so a dependency that is
  // watched again does not drop to zero watchers in between and run its cancel hooks.
  previousDeps_ = std::move(deps_);
  deps_.clear();
  building_ = true;
  ++buildCount_;
  try {
    performBuild();
  } catch (...) {
    endBuild();
    storeError(std::current_exception());
  }
  endBuild();
  // Something this build had already watched changed before the build ended: catch up
  // once more, as any listened instance would.
  if (!disposed_ && dirt_ == Dirt::maybe && listenerCount_ > 0) {
    container_->scheduleFlush(*this);
    settle();
  }
}

void ElementBase::endBuild() {
  if (!building_) return;
  building_ = false;
  if (order_ == 0) order_ = container_->nextOrder();
  // Drop the edges to what the new build no longer watches; those may now be unused.
  if (previousDeps_.empty()) return;
  // Most rebuilds watch what the last build watched, in the same order.
  if (std::equal(deps_.begin(), deps_.end(), previousDeps_.begin(), previousDeps_.end(),
                 [](const Dependency& a, const Dependency& b) { return a.target == b.target; })) {
    previousDeps_.clear();
    return;
  }
  std::unordered_set<ElementBase*> kept;
  for (const auto& dep : deps_) kept.insert(dep.target);
  // A set, because a target watched twice is listed twice here but has only one entry in its
  // `dependents_`.
  std::unordered_set<ElementBase*> dropped;
  for (const auto& dep : previousDeps_) {
    if (!kept.contains(dep.target)) dropped.insert(dep.target);
  }
  previousDeps_.clear();
  for (ElementBase* target : dropped) {
    target->removeDependent(this);
    if (target->autoDisposes() && !target->inUse()) container_->scheduleDisposeCheck(*target);
  }
}

void ElementBase::addDependency(ElementBase& target, std::function<bool()> changed) {
  const bool known = std::any_of(deps_.begin(), deps_.end(), [&](const auto& d) { return d.target == &target; });
  const bool wasKnown = std::any_of(previousDeps_.begin(), previousDeps_.end(),
                                    [&](const auto& d) { return d.target == &target; });
  // An edge from the last build is still registered with the target and needs no second entry;
  // each watch still gets its own changed() check below.
  if (!known && !wasKnown) {
    const std::size_t before = target.watchers();
    target.dependents_.push_back(this);
    target.watchersChanged(before);
  }
  deps_.push_back(Dependency{&target, std::move(changed)});
}

void ElementBase::removeDependent(ElementBase* dependent) {
  const std::size_t before = watchers();
  std::erase(dependents_, dependent);
  watchersChanged(before);
}

// Hooks run only on a step to or from zero: 2 to 1 runs nothing, 1 to 0 the cancel hooks, and 0 to
// 1 the resume hooks, but only after a cancellation.
void ElementBase::watchersChanged(std::size_t before) {
  if (disposed_ || before == watchers()) return;
  if (watchers() == 0) {
    cancelled_ = true;
    runHooks(cancelHooks_);
  } else if (before == 0 && cancelled_) {
    cancelled_ = false;
    runHooks(resumeHooks_);
  }
}

void ElementBase::runHooks(const std::vector<std::function<void()>>& hooks) {
  // A hook may register more or rebuild the provider: run a copy.
  auto copy = hooks;
  for (auto& fn : copy) {
    try {
      fn();
    } catch (...) {
      async::reportUncaughtError(std::current_exception());
    }
  }
}

void ElementBase::recordChange() {
  ++version_;
  markDependents();
}

void ElementBase::markDependents() {
  // Marking only flags and queues; it never adds or removes edges, so the loop is safe.
  for (ElementBase* dependent : dependents_) dependent->markMaybe();
}

void ElementBase::markMaybe() {
  // An instance that is already marked has had its dependents marked with it.
  if (disposed_ || dirt_ != Dirt::clean) return;
  dirt_ = Dirt::maybe;
  if (listenerCount_ > 0) container_->scheduleFlush(*this);
  markDependents();
}

void ElementBase::invalidate() {
  if (disposed_) return;
  const bool wasClean = dirt_ == Dirt::clean;
  dirt_ = Dirt::must;
  if (wasClean) markDependents();
  if (autoDisposes() && !inUse()) {
    container_->scheduleDisposeCheck(*this);
    return;
  }
  if (listenerCount_ > 0) container_->scheduleFlush(*this);
  settle();
}

void ElementBase::settle() {
  if (!disposed_) container_->root().drain();
}

void ElementBase::listenerAdded() {
  const std::size_t before = watchers();
  ++listenerCount_;
  watchersChanged(before);
}

void ElementBase::listenerRemoved() {
  const std::size_t before = watchers();
  --listenerCount_;
  watchersChanged(before);
  if (!disposed_ && autoDisposes() && !inUse()) container_->scheduleDisposeCheck(*this);
}

void ElementBase::releaseKeepAlive() {
  if (keepAliveLinks_ > 0) --keepAliveLinks_;
  if (!disposed_ && autoDisposes() && !inUse()) container_->scheduleDisposeCheck(*this);
}

void ElementBase::runDisposers() {
  // Taken out before they run, so a callback that registers another adds to the emptied list, not
  // to the one being walked.
  auto disposers = std::move(disposers_);
  disposers_.clear();
  cancelHooks_.clear();
  resumeHooks_.clear();
  auto subscriptions = std::move(buildSubscriptions_);
  buildSubscriptions_.clear();
  for (auto& subscription : subscriptions) subscription.cancel();
  for (auto& fn : disposers) {
    try {
      fn();
    } catch (...) {
      async::reportUncaughtError(std::current_exception());
    }
  }
}

void ElementBase::dispose() {
  if (disposed_) return;
  auto keep = shared_from_this();
  // Set first, so that an invalidate(), flush() or second dispose() coming from a callback below
  // returns at once.
  disposed_ = true;
  alive_.invalidate();
  runDisposers();
  try {
    onDisposed();
  } catch (...) {
    async::reportUncaughtError(std::current_exception());
  }
  const bool tearingDown = container_->tearingDown();
  for (const auto& dep : deps_) {
    ElementBase* target = dep.target;
    target->removeDependent(this);
    if (!tearingDown && target->autoDisposes() && !target->inUse()) container_->scheduleDisposeCheck(*target);
  }
  deps_.clear();
  previousDeps_.clear();
}

}  // namespace qv::state::detail
