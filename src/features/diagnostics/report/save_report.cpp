/*
 * Builds a diagnostics report, stores it as a file and tells the user where it went. saveReport is
 * the interface side, with toasts and the clipboard, and calls buildAndSaveReport for the work.
 * That function collects the report, renders it together with the variants of the held links,
 * writes a temporary file and tries to move it to Downloads by copy and delete. Exceptions from
 * these steps become a ReportSaveFailed outcome, which saveReport turns into a failure toast.
 */
#include "features/diagnostics/report/save_report.h"

#include <fmt/format.h>

#include "auth/session/session_controller.h"
#include "features/diagnostics/report/delivery_rules.h"
#include "features/diagnostics/report/delivery_texts.h"
#include "features/diagnostics/report/diagnostics_report.h"
#include "features/diagnostics/report/report_files.h"
#include "features/subscriptions/state/subscriptions_notifier.h"
#include "platform/async/launch.h"
#include "platform/async/worker.h"
#include "service/errors/api_error.h"
#include "shell/l10n/app_l.h"
#include "shell/log/app_log.h"
#include "shell/log/redaction.h"
#include "ui/kit/clipboard.h"
#include "ui/kit/toast.h"
#include "ui/kit/widget_ref.h"

namespace qv {

namespace fs = std::filesystem;

// Gathers the written forms of each guest and account link for the renderer. Empty links are
// skipped, and repeats are kept.
std::vector<std::string> heldLinkVariants(state::ProviderContainer& container) {
  std::vector<std::string> variants;
  const auto add = [&](const std::string& link) {
    if (link.empty()) return;
    for (std::string& v : guestLinkVariants(link)) variants.push_back(std::move(v));
  };
  if (const auto guests = container.read(guestLinksProvider)) {
    for (const GuestLink& guest : guests->sessions) add(guest.link);
  }
  // An account's links are read as far as they are loaded: the report never starts a fetch.
  if (container.exists(subscriptionsProvider)) {
    const auto list = container.read(subscriptionsProvider);
    // A list still loading or failed has no value and adds nothing. A subscription without a key
    // becomes an empty string, which add drops.
    if (list.hasValue())
      for (const Subscription& subscription : list.value()) add(subscription.key.value_or(""));
  }
  return variants;
}

namespace {

// The saved report's text; a large report renders in the worker, on a copy of its own.
async::Future<std::string> savedReportText(const DiagnosticsReport& report, std::optional<std::string> summary,
                                           std::vector<std::string> variants) {
  // The lambda captures nothing, so the same code serves the direct call and the worker.
  auto render = [](const DiagnosticsReport& r, const std::optional<std::string>& s, const std::vector<std::string>& v) {
    return renderSavedReport(s, [&r](std::size_t budget) { return fitDiagnosticsReport(r, budget); }, v);
  };
  if (diagnosticsReportUnits(report) < kRenderWorkerUnits) co_return render(report, summary, variants);
  DiagnosticsReport copy = report;
  // Copying the report copies only the pointer to the redactor. The worker gets a redactor of its
  // own, so the two threads do not share one.
  if (copy.hostRedactor) copy.hostRedactor = std::make_shared<HostRedactor>(*copy.hostRedactor);
  // The closure owns everything it renders; the caller's report is not touched from the worker.
  auto rendering = async::runInWorker([copy = std::move(copy), summary = std::move(summary), variants = std::move(variants),
                                       render] {
    async::detail::setCurrentThreadName("diagnostics-render");
    return render(copy, summary, variants);
  });
  co_return co_await rendering;
}

}  // namespace

// The container is used again after an await, so it must outlive the returned future.
async::Future<SaveReportOutcome> buildAndSaveReport(state::ProviderContainer& container,
                                                    std::optional<std::string> selfTestSummary) {
  try {
    const auto exporter = container.read(diagnosticsExporterProvider);
    const BugReportPrograms programs = container.read(bugReportProgramsProvider);
    auto building = buildDiagnosticsReport(*exporter, container, nullptr);
    const DiagnosticsReport report = co_await building;
    auto rendering = savedReportText(report, std::move(selfTestSummary), heldLinkVariants(container));
    const std::string text = co_await rendering;

    const fs::path written = writeDiagnosticsFile(text, reportTempRoot(programs), std::chrono::system_clock::now());
    auto finding = downloadsFolder(programs);
    const std::optional<fs::path> downloads = co_await finding;
    const fs::path saved = copyToDownloads(written, downloads);
    // When no copy was made, both paths are equal and the temporary file is the only report, so it
    // must stay.
    if (saved != written) deleteDiagnosticsFile(written);
    // The result is not used: a folder that does not open leaves the save a success.
    openContainingFolder(programs, saved);
    appLogWrite("diagnostics", fmt::format("report saved ({} bytes)", text.size()));
    co_return ReportSaved{saved};
  } catch (...) {
    co_return ReportSaveFailed{std::current_exception()};
  }
}

async::Future<void> saveReport(Gtk::Widget& context, state::ProviderContainer& container,
                               std::optional<std::string> selfTestSummary) {
  // The widget may disappear during an await, so later steps go through this reference and not
  // through context.
  const WidgetRef ref(context);
  const DeliveryTexts& t = deliveryTexts.pick(appLOf(context));
  const auto toast = [&ref](const std::string& text, ToastOptions options) {
    if (Gtk::Widget* widget = ref.get())
      if (auto service = maybeToastsOf(*widget)) showToast(*service, text, std::move(options));
  };
  toast(std::string(t.collecting), {});
  auto saving = buildAndSaveReport(container, std::move(selfTestSummary));
  const SaveReportOutcome outcome = co_await saving;
  // The file is already saved at this point; only the message and the clipboard copy are dropped.
  if (!ref.shown()) co_return;
  if (const auto* failed = std::get_if<ReportSaveFailed>(&outcome)) {
    toast(std::string(t.saveFailedPrefix) + apiErrorMessage(appLOf(*ref.get()), failed->error), {.tone = QuToastTone::failure});
    co_return;
  }
  const fs::path& file = std::get<ReportSaved>(outcome).file;
  auto copying = writeClipboardText(*ref.get(), file.string());
  co_await copying;
  // Checked again because the clipboard write was another suspension.
  if (!ref.shown()) co_return;
  // The toast shows just the file name, while the clipboard holds the full path.
  toast(fmt::format("{}{}{}", t.savedPrefix, file.filename().string(), t.savedSuffix), {.duration = std::chrono::seconds(6)});
}

}  // namespace qv
