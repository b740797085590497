/*
 * Carries kill-switch requests to the privileged helper as JSON lines and turns its raw replies
 * into parsed ones. A query and an arm or lift take the same path: build the line, await the
 * client, parse, with none for an answer that cannot be read. The provider hands out a port over
 * one shared client and can be overridden with another port.
 */
#include "connection/kill_switch/kill_switch_helper_port.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "shell/log/app_log.h"

namespace qv {

std::shared_ptr<HelperClient> applicationHelperClient() {
  static auto client = std::make_shared<HelperClient>();
  return client;
}

async::Future<std::optional<KillSwitchReply>> HelperClientKillSwitchPort::queryKillSwitch() {
  auto pendingReply = client_->request(killSwitchCommand());
  const auto reply = co_await pendingReply;
  co_return parseKillSwitchReply(reply);
}

async::Future<std::optional<KillSwitchReply>> HelperClientKillSwitchPort::setKillSwitch(bool on,
                                                                                        std::vector<std::string> tun) {
  const auto line = killSwitchCommand(on, tun);
  auto pendingReply = client_->request(line);
  const auto raw = co_await pendingReply;
  auto parsed = parseKillSwitchReply(raw);
  // The exemption needs a parsed reply. An arm answered with plain "busy" parses to none, so its
  // text would reach no caller, and it is logged here instead.
  const bool armLogsItself = on && parsed && parsed->error;
  if (!armLogsItself) {
    if (const auto refusal = helperRefusalText(raw)) {
      std::string cmd = "?";
      const auto request = nlohmann::json::parse(line, nullptr, false);
      if (request.is_object() && request.contains("cmd") && request["cmd"].is_string()) cmd = request["cmd"];
      appLogWrite("helper", fmt::format("{} refused: {}", cmd, *refusal), AppLogLevel::warning);
    }
  }
  co_return parsed;
}

async::Future<bool> HelperClientKillSwitchPort::isHelperServiceStopped() {
  auto pendingState = queryHelperServiceState();
  const auto state = co_await pendingState;
  // A missing service counts as stopped too.
  co_return state == HelperServiceState::stopped || state == HelperServiceState::missing;
}

const state::Provider<std::shared_ptr<KillSwitchHelperPort>> killSwitchHelperPortProvider =
    state::provider([](state::Ref&) -> std::shared_ptr<KillSwitchHelperPort> {
  return std::make_shared<HelperClientKillSwitchPort>(applicationHelperClient());
});

}  // namespace qv
