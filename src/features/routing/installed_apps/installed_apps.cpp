/*
 * Asks the host two questions over the VPN method channel and turns its rows into InstalledApp
 * values. Both questions go out through askVpnChannel and come back through appsOf, which reads
 * the rows one by one. They part on failure: a listing that gets no success throws
 * InstalledAppsUnavailable, while resolving gives an empty map, and an answer that cannot be read
 * throws InstalledAppsAnswerError out of either. InstalledAppsNotifier feeds the listing into the
 * app's state with the messenger it reads from a provider.
 */
#include "features/routing/installed_apps/installed_apps.h"

#include <memory>

#include "engine/method_channel.h"
#include "platform/crypto/crypto.h"

namespace qv {

namespace {

const engine::ChannelValue* valueAt(const engine::ChannelMap& row, const char* key) {
  const auto it = row.find(engine::ChannelValue(key));
  return it == row.end() ? nullptr : &it->second;
}

// A missing key and a null value both read as empty text. A value of another type throws, so a
// numeric "name" in one row fails the whole answer.
std::string textAt(const engine::ChannelMap& row, const char* key) {
  const auto* value = valueAt(row, key);
  if (value == nullptr || value->isNull()) return {};
  if (const auto* text = value->getIf<std::string>()) return *text;
  throw InstalledAppsAnswerError(std::string("\"") + key + "\" is not a text");
}

InstalledApp appOf(const engine::ChannelMap& row) {
  InstalledApp app{textAt(row, "package"), textAt(row, "name"), std::nullopt};
  if (const auto* icon = valueAt(row, "icon"); icon != nullptr && !icon->isNull()) {
    // A value that is no text and a text that does not decode both leave `bytes` empty, so one
    // check covers them.
    const auto* text = icon->getIf<std::string>();
    auto bytes = text ? crypto::base64Decode(*text) : std::nullopt;
    if (!bytes) throw InstalledAppsAnswerError("\"icon\" of " + app.package + " is not base64");
    app.icon = std::move(*bytes);
  }
  return app;
}

std::vector<InstalledApp> appsOf(const engine::ChannelValue& result) {
  std::vector<InstalledApp> apps;
  if (result.isNull()) return apps;
  const auto* list = result.getIf<engine::ChannelList>();
  if (list == nullptr) throw InstalledAppsAnswerError("the answer is not a list");
  for (const auto& item : *list) {
    // An element that is no map carries no application: passed over.
    if (const auto* row = item.getIf<engine::ChannelMap>()) apps.push_back(appOf(*row));
  }
  return apps;
}

async::Future<engine::MethodResponse> askVpnChannel(engine::BinaryMessenger* messenger, const char* method,
                                                   engine::ChannelMap arguments) {
  // Shared, because the reply may come after this function has returned.
  auto answered = std::make_shared<async::Completer<engine::MethodResponse>>();
  auto answer = answered->future();
  // A null messenger gives the same answer as a host that does not serve the method, so callers
  // have one failure path to handle.
  if (messenger == nullptr) {
    answered->complete(engine::MethodResponse::notImplemented());
  } else {
    auto channel = std::make_shared<engine::MethodChannel>(*messenger, kVpnChannel);
    // The callback holds the channel as well as the completer, which keeps the channel alive until
    // the reply is in.
    channel->invokeMethod(method, engine::ChannelValue(std::move(arguments)),
                          [channel, answered](const engine::MethodResponse& response) { answered->complete(response); });
  }
  return answer;
}

}  // namespace

std::string InstalledApp::toString() const {
  return DataString("InstalledApp").field("package", package).field("name", name)
      .field("icon", icon ? std::optional<std::size_t>(icon->size()) : std::nullopt).str();
}

async::Future<std::vector<InstalledApp>> listInstalledAppsViaChannel(engine::BinaryMessenger* messenger,
                                                                      bool includeSystem) {
  engine::ChannelMap arguments{{engine::ChannelValue("includeSystem"), engine::ChannelValue(includeSystem)},
                               {engine::ChannelValue("withIcons"), engine::ChannelValue(true)}};
  auto answer = askVpnChannel(messenger, "listInstalledApps", std::move(arguments));
  const auto response = co_await answer;
  // A refusal and an unserved method are not told apart here.
  if (!response.isSuccess()) throw InstalledAppsUnavailable("the installed applications cannot be listed here");
  co_return appsOf(response.result);
}

async::Future<std::map<std::string, InstalledApp>> resolveAppsViaChannel(engine::BinaryMessenger* messenger,
                                                                        std::vector<std::string> packages) {
  std::map<std::string, InstalledApp> resolved;
  if (packages.empty()) co_return resolved;
  engine::ChannelList names;
  // The coroutine owns `packages`, so the names can be moved out of it.
  for (auto& name : packages) names.emplace_back(std::move(name));
  engine::ChannelMap arguments{{engine::ChannelValue("packages"), engine::ChannelValue(std::move(names))}};
  auto answer = askVpnChannel(messenger, "resolveApps", std::move(arguments));
  const auto response = co_await answer;
  if (!response.isSuccess()) co_return resolved;
  for (auto& app : appsOf(response.result)) {
    // Rows without a package would otherwise all meet under the empty key.
    if (!app.package.empty()) resolved.insert_or_assign(app.package, std::move(app));
  }
  co_return resolved;
}

// Null by default: unless the provider is overridden, the listing fails with
// InstalledAppsUnavailable.
const state::Provider<engine::BinaryMessenger*> vpnChannelMessengerProvider =
    state::provider([](state::Ref&) -> engine::BinaryMessenger* { return nullptr; });

async::Future<std::vector<InstalledApp>> InstalledAppsNotifier::build() {
  auto* messenger = ref().read(vpnChannelMessengerProvider);
  auto listing = listInstalledAppsViaChannel(messenger, includeSystem_);
  co_return co_await listing;
}

// The family's bool is the notifier's includeSystem, so the lists with and without system
// applications are separate states.
const state::Family<state::AsyncNotifierProvider<InstalledAppsNotifier>, bool> installedAppsProvider =
    state::asyncNotifierFamily<InstalledAppsNotifier, bool>().autoDispose();

}  // namespace qv
