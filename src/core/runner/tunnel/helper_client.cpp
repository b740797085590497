/*
 * Answers every helper request with an already completed future holding an empty optional,
 * ignoring the slot, configuration or request line it was given. The methods are virtual, so a
 * subclass can supply real answers while callers keep the same interface.
 */
#include "core/runner/tunnel/helper_client.h"

namespace qv {

std::size_t HelperSlotStatus::hash() const {
  return hashFields<HelperSlotStatus>(exitCode, pid, priority, running, tracked);
}

std::string HelperSlotStatus::toString() const {
  return DataString("HelperSlotStatus")
      .field("exitCode", exitCode)
      .field("pid", pid)
      .field("priority", priority)
      .field("running", running)
      .field("tracked", tracked)
      .str();
}

// An empty optional is not the same as false: a caller must test for a value before reading the
// bool inside.
async::Future<std::optional<bool>> HelperClient::hello() { return async::makeReady(std::optional<bool>()); }
async::Future<std::optional<bool>> HelperClient::liveness() { return async::makeReady(std::optional<bool>()); }
async::Future<std::optional<HelperSlotStatus>> HelperClient::slotStatus(std::string) {
  return async::makeReady(std::optional<HelperSlotStatus>());
}
// None differs from a result whose stopped count is 0, which would be an actual answer.
async::Future<std::optional<HelperStopResult>> HelperClient::stop(std::string) {
  return async::makeReady(std::optional<HelperStopResult>());
}
async::Future<std::optional<bool>> HelperClient::start(std::string, std::string) {
  return async::makeReady(std::optional<bool>());
}
async::Future<std::optional<std::string>> HelperClient::request(std::string) {
  return async::makeReady(std::optional<std::string>());
}

async::Future<HelperServiceState> queryHelperServiceState() { return async::makeReady(HelperServiceState::unknown); }

}  // namespace qv
