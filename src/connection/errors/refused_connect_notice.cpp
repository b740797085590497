#include "connection/errors/refused_connect_notice.h"

#include "platform/json/data_class.h"

namespace qv {

std::string RefusedConnectNotice::toString() const { return DataString("RefusedConnectNotice").field("code", code).str(); }

RefusedConnectNoticeRef RefusedConnectNoticeNotifier::post(std::string code) {
  auto notice = std::make_shared<const RefusedConnectNotice>(RefusedConnectNotice{std::move(code)});
  setState(notice);
  return notice;
}

RefusedConnectNoticeRef postRefusedConnectNotice(state::ProviderContainer& container, std::string code) {
  return container.read(refusedConnectNoticeProvider.notifier())->post(std::move(code));
}

RefusedConnectNoticeRef postRefusedConnectNotice(state::Ref& ref, std::string code) {
  return ref.read(refusedConnectNoticeProvider.notifier())->post(std::move(code));
}

const state::NotifierProvider<RefusedConnectNoticeNotifier> refusedConnectNoticeProvider =
    state::notifierProvider<RefusedConnectNoticeNotifier>();

}  // namespace qv
