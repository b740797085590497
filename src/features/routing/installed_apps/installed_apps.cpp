#include "features/routing/installed_apps/installed_apps.h"

#include <memory>

#include "engine/method_channel.h"

namespace qv {

namespace {

std::optional<std::string> textAt(const engine::ChannelMap& row, const char* key) {
  const auto it = row.find(engine::ChannelValue(key));
  if (it == row.end()) return std::nullopt;
  if (const auto* text = it->second.getIf<std::string>()) return *text;
  return std::nullopt;
}

std::vector<InstalledApp> appsOf(const engine::ChannelValue& result) {
  std::vector<InstalledApp> apps;
  const auto* list = result.getIf<engine::ChannelList>();
  if (list == nullptr) return apps;
  for (const auto& item : *list) {
    const auto* row = item.getIf<engine::ChannelMap>();
    if (row == nullptr) continue;
    auto id = textAt(*row, "id");
    if (!id || id->empty()) continue;
    InstalledApp app{*id, textAt(*row, "name").value_or(*id), std::nullopt};
    if (const auto it = row->find(engine::ChannelValue("icon")); it != row->end()) {
      if (const auto* bytes = it->second.getIf<engine::ChannelBytes>(); bytes && !bytes->empty()) app.icon = *bytes;
    }
    apps.push_back(std::move(app));
  }
  return apps;
}

}  // namespace

async::Future<std::vector<InstalledApp>> listInstalledAppsViaChannel(engine::BinaryMessenger* messenger,
                                                                      bool includeSystem) {
  auto answered = std::make_shared<async::Completer<engine::MethodResponse>>();
  auto answer = answered->future();
  if (messenger == nullptr) {
    answered->complete(engine::MethodResponse::notImplemented());
  } else {
    auto channel = std::make_shared<engine::MethodChannel>(*messenger, kVpnChannel);
    engine::ChannelMap arguments{{engine::ChannelValue("includeSystem"), engine::ChannelValue(includeSystem)},
                                 {engine::ChannelValue("withIcons"), engine::ChannelValue(true)}};
    channel->invokeMethod("listInstalledApps", engine::ChannelValue(std::move(arguments)),
                          [channel, answered](const engine::MethodResponse& response) { answered->complete(response); });
  }
  const auto response = co_await answer;
  if (!response.isSuccess()) throw InstalledAppsUnavailable("the installed applications cannot be listed here");
  co_return appsOf(response.result);
}

const state::Provider<engine::BinaryMessenger*> vpnChannelMessengerProvider =
    state::provider([](state::Ref&) -> engine::BinaryMessenger* { return nullptr; });

}  // namespace qv
