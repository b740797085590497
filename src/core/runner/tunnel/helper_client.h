#pragma once
// The client of the privileged helper service that other platforms install. None is installed
// on this platform: every request completes at once with no answer and sends nothing, which
// callers read as "no helper available".

#include <cstdint>
#include <optional>
#include <string>

#include "platform/async/future.h"
#include "platform/json/data_class.h"

namespace qv {

// The helper's one-line answer about the core in its slot.
struct HelperSlotStatus {
  std::optional<std::int64_t> exitCode;
  std::optional<std::int64_t> pid;
  std::optional<std::string> priority;
  bool running = false;
  bool tracked = false;
  bool operator==(const HelperSlotStatus&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// What the helper's stop reports: how many cores it stopped.
struct HelperStopResult {
  std::int64_t stopped = 0;
  bool operator==(const HelperStopResult&) const = default;
};

class HelperClient {
 public:
  virtual ~HelperClient() = default;
  virtual async::Future<std::optional<bool>> hello();
  virtual async::Future<std::optional<bool>> liveness();
  virtual async::Future<std::optional<HelperSlotStatus>> slotStatus(std::string slot);
  virtual async::Future<std::optional<HelperStopResult>> stop(std::string slot);
  // Starts a core in the slot with the configuration text; true when the helper took it.
  virtual async::Future<std::optional<bool>> start(std::string slot, std::string configJson);
  // One request line and the helper's one-line reply; none when the helper does not answer.
  virtual async::Future<std::optional<std::string>> request(std::string line);
};

// What the platform's service manager says of the helper service.
enum class HelperServiceState { missing, running, stopped, unknown };
// This platform has no service manager to ask: always unknown.
async::Future<HelperServiceState> queryHelperServiceState();

}  // namespace qv

QV_DATA_CLASS_HASH(qv::HelperSlotStatus);
