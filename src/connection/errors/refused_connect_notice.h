#pragma once
// The notice that a connect was refused while an earlier session stayed up. Every refusal
// publishes a new notice object, so the same code twice in a row reaches listeners twice.

#include "platform/state/providers.h"

#include <memory>
#include <string>

namespace qv {

struct RefusedConnectNotice {
  std::string code;  // the "vpn-error:" code text the connect was refused with

  std::string toString() const;
};

using RefusedConnectNoticeRef = std::shared_ptr<const RefusedConnectNotice>;

// Holds the latest notice (null until the first refusal). The state is a pointer, so each new
// notice differs from the last even when its code is the same.
class RefusedConnectNoticeNotifier : public state::Notifier<RefusedConnectNoticeRef> {
 public:
  RefusedConnectNoticeRef build() override { return nullptr; }
  RefusedConnectNoticeRef post(std::string code);
};

extern const state::NotifierProvider<RefusedConnectNoticeNotifier> refusedConnectNoticeProvider;

// Publishes a new notice with the code text and returns it.
RefusedConnectNoticeRef postRefusedConnectNotice(state::ProviderContainer& container, std::string code);
RefusedConnectNoticeRef postRefusedConnectNotice(state::Ref& ref, std::string code);

}  // namespace qv
