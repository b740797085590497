/*
 * Words the helper's answer about its core as a phrase for the log, testing from least known to
 * most: no answer, no tracked core, still running, exited without a code, exited with one.
 */
#include "core/runner/helper_core_status.h"

#include <fmt/format.h>

namespace qv {

namespace {

std::optional<std::string> exitCodeMeaning(std::int64_t code) {
  switch (code) {
    case 1: return "killed via TerminateProcess — the helper signs its own kills with 1";
    case 2: return "Go runtime exit: an unrecovered panic or fatal error — the trace is in the core's stdout log";
    case 23: return "xray's own fatal error (config or start-up)";
    case 0xC0000005: return "access violation";
    case 0xC00000FD: return "stack overflow";
    case 0xC000013A: return "console closed or Ctrl-C";
    case 0xC0000409: return "fail-fast / stack buffer overrun";
    default: return std::nullopt;
  }
}

}  // namespace

std::string describeHelperCoreStatus(const std::optional<HelperSlotStatus>& status) {
  if (!status) return "the helper could not say whether its process is still running";
  if (!status->tracked) {
    return "the helper no longer tracks a core in its slot (the service restarted, or a stop got there first)";
  }
  const std::string pid = status->pid ? fmt::format(" (pid {})", *status->pid) : std::string();
  if (status->running) return "its process" + pid + " is still RUNNING — wedged, not crashed";
  if (!status->exitCode) return "its process" + pid + " EXITED with no code reported";
  // Codes from 0 to 65535 print in decimal and the rest as eight hex digits, so 23 stays 23 and
  // -1073741819 prints as 0xC0000005.
  const auto code = *status->exitCode;
  // Windows status codes read as unsigned 32-bit values.
  const std::string codeText = (code >= 0 && code < 65536)
                                   ? fmt::format("{}", code)
                                   : fmt::format("0x{:08X}", static_cast<std::uint32_t>(code));
  std::string text = "its process" + pid + " EXITED with code " + codeText;
  // The case labels above are positive 64-bit numbers, so a negative code is cut to its low 32
  // bits first: -1073741819 becomes 3221225477, which is 0xC0000005. Unconverted, it would match
  // no case and lose its meaning.
  const std::int64_t key = code < 0 ? static_cast<std::int64_t>(static_cast<std::uint32_t>(code)) : code;
  if (auto meaning = exitCodeMeaning(key)) text += " (" + *meaning + ")";
  return text;
}

}  // namespace qv
