#include "features/diagnostics/realtime/realtime_report.h"

#include <fmt/format.h>

#include "platform/text/civil_time.h"

namespace qv {
namespace {

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string utcText(async::WallTime at) {
  const auto t = text::civilTimeOf(at, text::TimeZone::utc);
  if (!t) return "an unknown time";
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", t->year, t->month, t->day, t->hour, t->minute, t->second);
}

}  // namespace

RealtimeReport realtimeReportOf(const RealtimeClient& client, async::Clock& clock) {
  RealtimeReport report;
  report.made = true;
  report.mode = client.mode();
  report.open = client.channelOpen();
  report.attempts = client.attempts();
  report.lastClose = client.lastClose();
  if (const auto until = client.rateLimitedUntil()) {
    const auto left = *until - clock.monotonicNow();
    if (left > async::Duration::zero()) report.rateLimitedFor = std::chrono::ceil<std::chrono::seconds>(left);
  }
  return report;
}

RealtimeReport readRealtimeReport(state::ProviderContainer& container, async::Clock& clock) {
  if (!container.exists(realtimeClientProvider)) return {};
  const auto value = container.read(realtimeClientProvider);
  if (!value.hasValue() || value.hasError() || !value.value()) return {};
  return realtimeReportOf(*value.value(), clock);
}

std::string realtimeReportText(const RealtimeReport& report) {
  if (!report.made) return "Realtime channel: not started\n";
  std::string out = fmt::format("Realtime channel: {}, {}\n", toString(report.mode), report.open ? "open" : "closed");
  out += fmt::format("Realtime attempts: {}\n", report.attempts);
  if (report.lastClose) {
    const auto& close = *report.lastClose;
    out += fmt::format("Realtime last close: {}{} at {}\n", close.code ? std::to_string(*close.code) : "no code",
                       close.reason && !close.reason->empty() ? " " + quoted(*close.reason) : "", utcText(close.at));
  } else {
    out += "Realtime last close: none\n";
  }
  if (report.rateLimitedFor) out += fmt::format("Realtime rate-limited: {} s more\n", report.rateLimitedFor->count());
  return out;
}

}  // namespace qv
