/*
 * Turns the state of a realtime client into one line of text in two steps: the client's getters
 * are copied into a plain report, and the line is formatted from that report alone. Formatting
 * therefore needs neither a client nor a clock, and the overload that takes a client just chains
 * the two steps.
 */
#include "features/diagnostics/realtime/realtime_report.h"

#include <fmt/format.h>

#include "platform/text/text.h"
#include "service/models/common/api_time.h"

namespace qv {
namespace {

constexpr std::size_t kReasonLimit = 60;

std::string utcText(async::WallTime at) {
  return writeApiTime(std::chrono::time_point_cast<std::chrono::microseconds>(at));
}

std::string closeText(const std::optional<RealtimeClose>& close) {
  if (!close) return "none";
  std::string out = close->code ? std::to_string(*close->code) : std::string("-");
  if (close->reason && !close->reason->empty()) {
    // Cutting comes before escaping, so the limit counts the reason's own characters and no escape
    // sequence is cut in half.
    out += " " + text::escapeControlChars(text::cutToUtf16(*close->reason, kReasonLimit));
  }
  return out + " at " + utcText(close->at);
}

}  // namespace

std::shared_ptr<RealtimeClient> existingRealtimeClient(state::ProviderContainer& container) {
  // This check must come before the read, because reading a provider that does not exist yet would
  // make it.
  if (!container.exists(realtimeClientProvider)) return nullptr;
  const auto value = container.read(realtimeClientProvider);
  if (!value.hasValue() || value.hasError()) return nullptr;
  return value.value();
}

RealtimeReport realtimeReportOf(const RealtimeClient& client, async::Clock& clock) {
  RealtimeReport report;
  report.mode = client.mode();
  report.open = client.channelOpen();
  report.attempts = client.attempts();
  report.lastClose = client.lastClose();
  if (const auto until = client.rateLimitedUntil()) {
    // The client's deadline is on the monotonic clock, so the time left is added to the wall time:
    // 120 s left at 01:02:03 gives 01:04:03.
    report.rateLimitedUntil = clock.now() + std::chrono::duration_cast<async::WallTime::duration>(*until - clock.monotonicNow());
  }
  return report;
}

std::string realtimeStatusLine(const RealtimeReport& report) {
  std::string out = fmt::format("Realtime: mode={} socket={} attempt={} lastClose={}", toString(report.mode),
                                report.open ? "up" : "down", report.attempts, closeText(report.lastClose));
  if (report.rateLimitedUntil) out += " rateLimitedUntil=" + utcText(*report.rateLimitedUntil);
  return out;
}

std::string realtimeStatusLine(const RealtimeClient& client, async::Clock& clock) {
  return realtimeStatusLine(realtimeReportOf(client, clock));
}

}  // namespace qv
