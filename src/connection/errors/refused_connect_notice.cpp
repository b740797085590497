#include "connection/errors/refused_connect_notice.h"

#include "platform/json/data_class.h"

namespace qv {

std::string RefusedConnectNotice::toString() const {
  return DataString("RefusedConnectNotice").field("code", std::string(codeText(code))).str();
}

RefusedConnectNoticeRef RefusedConnectNoticeNotifier::post(VpnErrorCode code) {
  auto notice = std::make_shared<const RefusedConnectNotice>(RefusedConnectNotice{code});
  setState(notice);
  return notice;
}

RefusedConnectNoticeRef postRefusedConnectNotice(state::ProviderContainer& container, VpnErrorCode code) {
  return container.read(refusedConnectNoticeProvider.notifier())->post(code);
}

RefusedConnectNoticeRef postRefusedConnectNotice(state::Ref& ref, VpnErrorCode code) {
  return ref.read(refusedConnectNoticeProvider.notifier())->post(code);
}

const state::NotifierProvider<RefusedConnectNoticeNotifier> refusedConnectNoticeProvider =
    state::notifierProvider<RefusedConnectNoticeNotifier>();

}  // namespace qv
