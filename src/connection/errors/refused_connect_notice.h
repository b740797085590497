#pragma once
// The notice that a connect was refused while an earlier session stayed up. Every refusal
// publishes a new notice object, so the same code twice in a row reaches listeners twice.

#include "connection/errors/vpn_error_code.h"
#include "platform/state/providers.h"

#include <memory>
#include <string>

namespace qv {

struct RefusedConnectNotice {
  VpnErrorCode code;  // what the connect was refused with

  // "RefusedConnectNotice(code: vpn-error:no-cached-config)".
  std::string toString() const;
};

using RefusedConnectNoticeRef = std::shared_ptr<const RefusedConnectNotice>;

// Holds the latest notice (null until the first refusal). The state is a pointer, so each new
// notice differs from the last even when its code is the same.
class RefusedConnectNoticeNotifier : public state::Notifier<RefusedConnectNoticeRef> {
 public:
  RefusedConnectNoticeRef build() override { return nullptr; }
  RefusedConnectNoticeRef post(VpnErrorCode code);
};

extern const state::NotifierProvider<RefusedConnectNoticeNotifier> refusedConnectNoticeProvider;

// Publishes a new notice with the code and returns it.
RefusedConnectNoticeRef postRefusedConnectNotice(state::ProviderContainer& container, VpnErrorCode code);
RefusedConnectNoticeRef postRefusedConnectNotice(state::Ref& ref, VpnErrorCode code);

}  // namespace qv
