/*
 * Names an exported log, lets the user pick a destination and writes the text there; no state is
 * kept between the three steps, so the caller carries the suggested name and the chosen path from
 * one to the next.
 */
#include "shell/log_viewer/tech_log_share.h"


#include <ctime>

#include <fmt/format.h>

#include "platform/async/async.h"
#include "platform/files/files.h"
#include "platform/text/civil_time.h"
#include "ui/kit/file_chooser.h"

namespace qv {

std::string techLogExportFileName(std::chrono::system_clock::time_point now) {
  // A failed conversion yields a default CivilTime, so a name is still built.
  const auto t = text::civilTimeOf(now, text::TimeZone::local).value_or(text::CivilTime{});
  return fmt::format("quorvane-tech-log-{:04}{:02}{:02}-{:02}{:02}{:02}.log", t.year, t.month, t.day, t.hour, t.minute,
                     t.second);
}

async::Future<std::optional<std::filesystem::path>> chooseTechLogSavePath(Gtk::Widget& from, const std::string& title,
                                                                         const std::string& suggestedName) {
  return chooseDesktopFile(from, {.save = true, .title = title, .suggestedName = suggestedName});
}

void writeTechLogExport(const std::filesystem::path& path, const std::string& text) {
  files::writeFileAtomically(path, text, {.mode = 0600});
}

}  // namespace qv
