#pragma once
// Saving the diagnostics report as a file the user attaches by hand: the whole report (site
// addresses hidden), after an optional self-test summary, written into an owner-only
// temporary folder, copied into Downloads, the folder opened and the file's path put on the
// clipboard. Every subscription link the client holds is taken out of the text first.
//
//   async::spawn(saveReport(row, container, std::nullopt));   // toasts tell the user what happened

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/async/future.h"
#include "platform/state/state.h"

namespace Gtk {
class Widget;
}

namespace qv {

struct ReportSaved {
  std::filesystem::path file;
};
struct ReportSaveFailed {
  std::exception_ptr error;
};
using SaveReportOutcome = std::variant<ReportSaved, ReportSaveFailed>;

// The variants of every subscription link the client holds: the guest links in guest mode,
// else the link of each of the account's subscriptions already loaded.
std::vector<std::string> heldLinkVariants(state::ProviderContainer& container);

// Builds, writes and copies the report, opens its folder; never throws.
async::Future<SaveReportOutcome> buildAndSaveReport(state::ProviderContainer& container,
                                                    std::optional<std::string> selfTestSummary);

// The whole road with its toasts, in the widget's window; the path goes on the clipboard.
// Nothing is shown once the widget has left its window.
async::Future<void> saveReport(Gtk::Widget& context, state::ProviderContainer& container,
                               std::optional<std::string> selfTestSummary);

}  // namespace qv
