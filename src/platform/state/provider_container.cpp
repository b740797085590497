/*
 * Decides which container in a parent chain owns a provider's instance, creates that instance on
 * first request and disposes of it. A lookup goes through ownerFor to the nearest container that
 * overrides the key, else to the root, and elementFor there finds or builds the element. Flush
 * requests from the whole tree collect in the root's queue, which drain empties in order.
 */
#include "platform/state/provider_container.h"

#include <algorithm>

namespace qv::state {

ProviderContainer::ProviderContainer(std::vector<Override> overrides, ProviderContainer* parent) : parent_(parent) {
  // When two entries name the same key or family, the later one wins.
  for (auto& o : overrides) {
    if (o.wholeFamily) {
      familyOverrides_[o.key.def.get()] = std::move(o.replacement);
    } else {
      overrides_[o.key] = std::move(o.replacement);
    }
  }
}

ProviderContainer::~ProviderContainer() {
  // Set before any element goes, so elementFor throws here and in child containers instead of
  // creating instances during teardown.
  disposing_ = true;
  // Dependents before what they depend on: a provider finishes its first build after
  // everything it watched finished theirs.
  std::vector<std::shared_ptr<detail::ElementBase>> all;
  all.reserve(elements_.size());
  for (auto& [key, element] : elements_) all.push_back(element);
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a->order() > b->order(); });
  for (auto& element : all) element->dispose();
  elements_.clear();
}

bool ProviderContainer::tearingDown() const {
  for (const ProviderContainer* c = this; c != nullptr; c = c->parent_) {
    if (c->disposing_) return true;
  }
  return false;
}

ProviderContainer& ProviderContainer::root() {
  ProviderContainer* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return *c;
}

bool ProviderContainer::overrides(const detail::Key& key) const {
  if (overrides_.contains(key)) return true;
  return key.arg && familyOverrides_.contains(key.def.get());
}

ProviderContainer& ProviderContainer::ownerFor(const detail::Key& key) {
  return const_cast<ProviderContainer&>(static_cast<const ProviderContainer*>(this)->ownerFor(key));
}

const ProviderContainer& ProviderContainer::ownerFor(const detail::Key& key) const {
  const ProviderContainer* c = this;
  for (; c != nullptr; c = c->parent_) {
    if (c->overrides(key)) return *c;
  }
  c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return *c;
}

detail::ElementBase* ProviderContainer::existing(const detail::Key& key) const {
  const auto it = elements_.find(key);
  return it == elements_.end() ? nullptr : it->second.get();
}

detail::ElementBase& ProviderContainer::elementFor(const detail::Key& key) {
  if (tearingDown()) throw ProviderDisposedError("the container is being disposed");
  if (auto* found = existing(key)) return *found;
  std::shared_ptr<const detail::ProviderDefBase> source = key.def;
  // An override of one member beats an override of its whole family.
  if (const auto it = overrides_.find(key); it != overrides_.end()) {
    source = it->second;
  } else if (key.arg) {
    if (const auto fit = familyOverrides_.find(key.def.get()); fit != familyOverrides_.end()) source = fit->second;
  }
  auto element = key.def->createElement(*this, key, std::move(source));
  // Stored before the build, so a build that comes back to its own key finds this element instead
  // of creating another without end.
  elements_.emplace(key, element);
  element->buildFirst();
  // Read once and never listened to, an auto-dispose provider goes at the next microtask.
  if (element->autoDisposes() && !element->inUse()) scheduleDisposeCheck(*element);
  return *element;
}

void ProviderContainer::invalidateFamily(const detail::ProviderDefBase* def) {
  // Collected first, because invalidate() rebuilds a listened-to member at once and that build may
  // insert into elements_.
  std::vector<std::shared_ptr<detail::ElementBase>> members;
  for (auto& [key, element] : elements_) {
    if (key.def.get() == def && key.arg) members.push_back(element);
  }
  for (auto& member : members) member->invalidate();
}

void ProviderContainer::scheduleFlush(detail::ElementBase& element) {
  root().pending_.push_back(element.weak_from_this());
}

void ProviderContainer::drain() {
  // A call made during a flush returns here; the running loop also picks up whatever that flush
  // queued.
  if (draining_ || disposing_) return;
  draining_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{draining_};
  while (!pending_.empty()) {
    auto element = pending_.front().lock();
    pending_.pop_front();
    if (element) element->flush();
  }
}

void ProviderContainer::scheduleDisposeCheck(detail::ElementBase& element) {
  if (element.disposeCheckPending || element.isDisposed()) return;
  element.disposeCheckPending = true;
  // The delay lets the caller still listen or watch, so the conditions are tested again when the
  // microtask runs.
  async::scheduleMicrotask([weak = element.weak_from_this()] {
    auto e = weak.lock();
    if (!e) return;
    e->disposeCheckPending = false;
    if (e->isDisposed() || !e->autoDisposes() || e->inUse()) return;
    auto& owner = e->container();
    if (owner.tearingDown()) return;
    e->dispose();
    // The local e keeps the element, and so the key passed by reference, alive while the map drops
    // its pointer.
    owner.elements_.erase(e->key());
  });
}

}  // namespace qv::state
