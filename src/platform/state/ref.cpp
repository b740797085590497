/*
 * Ties a provider's Ref to the element that does the work, and lets a keep-alive link give back
 * its hold. Most calls go through self(), which throws once the element is disposed.
 * invalidateSelf, mounted and aliveHandle skip it, so they can still be called then.
 */
#include "platform/state/ref.h"

#include "platform/state/errors.h"
#include "platform/state/provider_container.h"

namespace qv::state {

void KeepAliveLink::close() {
  if (!state_ || state_->closed) return;
  // Set before the release, so a second close, even through another copy, returns early and one
  // retain gets at most one release.
  state_->closed = true;
  if (auto element = state_->element.lock()) element->releaseKeepAlive();
}

detail::ElementBase& Ref::self() const {
  if (element_->isDisposed()) throw ProviderDisposedError("the provider was disposed");
  return *element_;
}

void Ref::invalidateSelf() {
  if (!element_->isDisposed()) element_->invalidate();
}

void Ref::onDispose(std::function<void()> fn) { self().addOnDispose(std::move(fn)); }
void Ref::onCancel(std::function<void()> fn) { self().addOnCancel(std::move(fn)); }
void Ref::onResume(std::function<void()> fn) { self().addOnResume(std::move(fn)); }

KeepAliveLink Ref::keepAlive() {
  auto& me = self();
  KeepAliveLink link;
  link.state_ = std::make_shared<KeepAliveLink::State>();
  link.state_->element = me.weak_from_this();
  me.retainKeepAlive();
  return link;
}

bool Ref::mounted() const { return !element_->isDisposed(); }

async::AliveHandle Ref::aliveHandle() const { return element_->aliveHandle(); }

ProviderContainer& Ref::container() const { return self().container(); }

}  // namespace qv::state
