#pragma once
// Turning what a failed core said into one error code for the user and an explanation for
// the log.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "connection/errors/connection_status.h"
#include "connection/errors/vpn_error_code.h"
#include "connection/errors/vpn_status.h"
#include "platform/json/data_class.h"

namespace qv {

// How far the core got before its API should have answered.
enum class CoreStartupStage { silent, loading, tunBringUp, ready };
std::string_view toString(CoreStartupStage stage);

enum class LinuxTunFault { none, interfaceBusy, addressTaken, routeSetup, deviceUnavailable };
std::string_view toString(LinuxTunFault fault);

enum class WintunFault { none, nameCollision, driverStart, routeSetup };
std::string_view toString(WintunFault fault);

struct TunFaultVerdict {
  bool detected = false;
  bool driverFailed = false;
  std::optional<std::string> explanation;
  // The TUN interface name is held by something.
  bool nameTaken = false;
  // The fault ends the API wait at once.
  bool definite = false;
  bool operator==(const TunFaultVerdict&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

CoreStartupStage classifyStartupStage(const std::vector<std::string>& lines);

// The kernel's or the adapter driver's refusal of the tunnel device, as the lines tell it.
TunFaultVerdict detectTunFault(const std::vector<std::string>& lines);
WintunFault detectWintunFault(const std::vector<std::string>& lines);
LinuxTunFault detectLinuxTunFault(const std::vector<std::string>& lines);
std::string_view tunFaultExplanation(LinuxTunFault fault);
std::string_view tunFaultExplanation(WintunFault fault);

// `stage` is given for a start whose API never answered, and none for exits.
VpnErrorCode coreFailureCode(const std::vector<std::string>& lines, const TunFaultVerdict& verdict, bool isTun,
                             std::optional<CoreStartupStage> stage = std::nullopt);

// The detail of a failure: the verdict's explanation, else the phrase table's.
std::optional<std::string> coreFailureDetail(const std::vector<std::string>& lines, const TunFaultVerdict& verdict);

// What the stage says when nothing more telling was found; none for `ready`. `otherAdapters`
// names other adapters running on the same TUN driver.
std::optional<std::string> startupStageText(CoreStartupStage stage, const std::vector<std::string>& otherAdapters = {});

// "xray gRPC API did not respond in <n>s — <detail>" and its TUN form.
std::string apiFailureText(const std::vector<std::string>& lines, const TunFaultVerdict& verdict,
                           CoreStartupStage stage, std::int64_t elapsedSeconds,
                           const std::vector<std::string>& otherAdapters = {});

// The texts of a core that exited on its own.
std::string coreCrashLogText(int exitCode);
std::string coreCrashText(int exitCode, const std::vector<std::string>& lines, const TunFaultVerdict& verdict);
std::string crashNotReportedText(ConnectionStatus statusNow, std::string_view crashText);
std::string crashOfLiveSessionText(std::string_view crashText);
std::string coreExitedUnderHelperText(std::string_view helperStatusText, const std::vector<std::string>& lines,
                                      const TunFaultVerdict& verdict);

// Logged when the verdict says the interface name is taken.
extern const std::string_view kTunNameTakenWarning;

// The lines worth a bring-up report (trimmed, at most the last 12) that `reported` does not
// hold yet.
std::vector<std::string> tunBringUpLinesToReport(const std::vector<std::string>& lines,
                                                 const std::set<std::string>& reported);
std::string tunBringUpReportText(const std::vector<std::string>& lines);

// A failed start: logs `text` under "core-xray" at level error and gives the status the
// runner publishes (error with the code and `text` as its detail, no location, no connection
// time).
VpnStatus failCoreStart(VpnErrorCode code, std::string_view text);

}  // namespace qv

QV_DATA_CLASS_HASH(qv::TunFaultVerdict);
