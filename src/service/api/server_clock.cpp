/*
 * Reads HTTP dates through libsoup and keeps one clock reading for the whole process.
 * recordServerDate parses first and replaces the reading only when that succeeds; serverClock
 * hands out a copy of it.
 */
#include "service/api/server_clock.h"

#include <string>

#include "platform/soup/soup_library.h"

namespace qv {

namespace {

// A static inside a function is made on first use, so no static initialization order matters.
std::optional<ServerClockReading>& reading() {
  static std::optional<ServerClockReading> last;
  return last;
}

}  // namespace

std::optional<ServerClockReading> serverClock() { return reading(); }
void resetServerClockForTests() { reading().reset(); }

std::optional<async::WallTime> parseHttpDate(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Dates come with answers, so the library is open by then; without it, no date is read.
  if (!soup::clientSoup().open()) return std::nullopt;
  // A string_view need not end in a zero byte, which the C function requires.
  const std::string value(text);
  GDateTime* parsed = soup::fn().soup_date_time_new_from_http_string(value.c_str());
  if (!parsed) return std::nullopt;
  const auto micros = std::chrono::microseconds(g_date_time_to_unix(parsed) * 1000000LL +
                                                g_date_time_get_microsecond(parsed));
  // The caller owns the parsed date, so it is released once both parts are read.
  g_date_time_unref(parsed);
  return async::WallTime(std::chrono::duration_cast<async::WallTime::duration>(micros));
}

void recordServerDate(std::optional<std::string_view> dateHeader, async::WallTime now) {
  if (!dateHeader) return;
  const auto server = parseHttpDate(*dateHeader);
  if (!server) return;
  reading() = ServerClockReading{now, std::chrono::duration_cast<std::chrono::microseconds>(now - *server)};
}

}  // namespace qv
