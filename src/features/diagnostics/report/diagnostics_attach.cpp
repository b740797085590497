/*
 * Takes a diagnostics report from the user's consent to an uploaded attachment or to text in the
 * composer. attachDiagnosticsToMessage asks first, then collectDiagnostics builds a file and an
 * inline text from the same container, and uploadDiagnosticsFile sends the file and removes it.
 * The inline text is the fallback when the file can't be made or the service rejects it. The chat
 * may be destroyed at any suspension, so its alive handle is tested after each wait before the
 * chat is touched again.
 */
#include "features/diagnostics/report/diagnostics_attach.h"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <stdexcept>

#include "features/diagnostics/report/delivery_rules.h"
#include "features/diagnostics/report/delivery_texts.h"
#include "features/diagnostics/report/report_files.h"
#include "features/diagnostics/report/save_report.h"
#include "features/support/chat/support_chat_state.h"
#include "platform/text/text.h"
#include "shell/log/app_log.h"
#include "shell/log/redaction.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// The report file's text at a limit: rendered, every held link taken out, within the limit.
async::Future<std::string> attachedReportText(const DiagnosticsReport& report, std::size_t limit,
                                              std::vector<std::string> variants) {
  auto rendering = renderDiagnosticsReport(report, limit);
  const std::string text = co_await rendering;
  // The cut comes last because replacing a link changes the length of the text, and the result
  // must still fit the limit.
  co_return cutToUtf8Bytes(redactGuestLinks(text, variants), limit);
}

// The report travels with its file, so that a refused size can be answered by rendering again
// without collecting anew.
struct FileExport {
  fs::path file;
  DiagnosticsReport report;
};

// The redactor, variants and root are taken by value and live in the coroutine's frame, while the
// exporter and the container are references and must outlive it. Writing is the last step, so a
// failed build or rendering leaves no file.
async::Future<FileExport> exportReportFile(const DiagnosticsExporter& exporter, state::ProviderContainer& container,
                                           std::shared_ptr<HostRedactor> redactor, std::vector<std::string> variants,
                                           fs::path root) {
  auto building = buildDiagnosticsReport(exporter, container, std::move(redactor));
  DiagnosticsReport report = co_await building;
  auto rendering = attachedReportText(report, kReportFileLimit, std::move(variants));
  const std::string text = co_await rendering;
  const fs::path file = writeDiagnosticsFile(text, root, std::chrono::system_clock::now());
  co_return FileExport{file, std::move(report)};
}

// The inline text, or its failure kept for later.
struct InlineOutcome {
  std::string text;
  // Null when the text was built; otherwise the text is empty.
  std::exception_ptr error;
};

// A failure comes back as a value instead of being thrown, since it only matters to the caller
// when the file has failed too.
async::Future<InlineOutcome> inlineText(const DiagnosticsExporter& exporter, state::ProviderContainer& container,
                                        std::shared_ptr<HostRedactor> redactor, std::vector<std::string> variants) {
  try {
    auto writing = buildInlineDiagnostics(exporter, container, std::move(redactor));
    const std::string text = co_await writing;
    co_return InlineOutcome{redactGuestLinks(text, variants), nullptr};
  } catch (...) {
    co_return InlineOutcome{"", std::current_exception()};
  }
}

// The pointer must not be null, as rethrowing a null exception_ptr is undefined.
// collectDiagnostics calls this only after its catch has set one.
std::string errorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

// A written file gives a file bundle even if the inline text failed. A failed file with a good
// text gives an inline bundle. When both fail, the inline error is thrown.
async::Future<DiagnosticsBundle> collectDiagnostics(const DiagnosticsExporter& exporter,
                                                    state::ProviderContainer& container, bool includeSiteAddresses) {
  // Both texts and the export's error message go through this one redactor, so the user's choice
  // about site addresses governs all three.
  auto redactor = std::make_shared<HostRedactor>(includeSiteAddresses);
  const std::vector<std::string> variants = heldLinkVariants(container);
  const fs::path root = reportTempRoot(container.read(bugReportProgramsProvider));
  // Both start now and run interleaved on the loop; the file is awaited first.
  auto exporting = exportReportFile(exporter, container, redactor, variants, root);
  auto writingInline = inlineText(exporter, container, redactor, variants);
  std::optional<FileExport> exported;
  std::exception_ptr exportFailure;
  try {
    // The error is kept rather than let through, because the inline text is still being built and
    // has to be awaited below.
    exported = co_await exporting;
  } catch (...) {
    exportFailure = std::current_exception();
  }
  const InlineOutcome inlined = co_await writingInline;
  if (exported) co_return DiagnosticsFileBundle{exported->file, inlined.error ? "" : inlined.text, std::move(exported->report)};

  // The error text may itself name hosts or secrets, and it goes both to the log and to the user's
  // message, so it is redacted before either.
  const std::string safe = stripNulChars(redactor->redactHosts(redactForExport(errorText(exportFailure))));
  appLogWrite("diagnostics", "file export failed, sending inline only: " + safe, AppLogLevel::warning);
  // Only the inline error reaches the caller; the export's own failure has already been logged
  // above.
  if (inlined.error) std::rethrow_exception(inlined.error);
  // The heading is added before the trim, so that it counts towards the message limit.
  co_return DiagnosticsInlineBundle{trimDiagnosticsForMessage("File export failed: " + safe + "\n" + inlined.text)};
}

// Failures are stored instead of leaving at once, so that each way out passes the deletions before
// the error is thrown on.
async::Future<void> uploadDiagnosticsFile(SupportChatState& chat, fs::path file, DiagnosticsReport report) {
  const auto alive = chat.aliveHandle();
  // From the first upload to the end of a retry the chat counts an upload in flight, so that
  // neither Send nor another attach starts between the two.
  auto hold = chat.holdUploading();
  std::optional<fs::path> smaller;
  std::exception_ptr failure;
  try {
    auto uploading = chat.uploadAttachment(PickedFile{.path = file.string(), .contentType = "text/plain"});
    co_await uploading;
  } catch (...) {
    failure = std::current_exception();
  }
  // Only a refused size is worth a second try, and only while the chat exists; other failures go
  // straight to the cleanup.
  if (failure && isFileTooLarge(failure) && alive) {
    // From here the retry alone decides the outcome. If the chat closes during the rendering, the
    // function ends without an error.
    failure = nullptr;
    try {
      auto rendering = attachedReportText(report, kRetryReportLimit, heldLinkVariants(chat.container()));
      const std::string text = co_await rendering;
      // The rendering suspended, so the chat may have gone since the last check.
      if (alive) {
        smaller = writeDiagnosticsFile(text, reportTempRoot(chat.container().read(bugReportProgramsProvider)),
                                       std::chrono::system_clock::now());
        auto uploading = chat.uploadAttachment(PickedFile{.path = smaller->string(), .contentType = "text/plain"});
        co_await uploading;
      }
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (smaller) deleteDiagnosticsFile(*smaller);
  deleteDiagnosticsFile(file);
  hold.reset();
  if (failure) std::rethrow_exception(failure);
}

// With "Hello   " in the composer, the result is "Hello", an empty line and then the text.
void appendToComposer(GtkTextBuffer* composer, std::string_view text) {
  GtkTextIter start;
  GtkTextIter end;
  gtk_text_buffer_get_bounds(composer, &start, &end);
  // GTK hands over a newly allocated string, which is copied into kept and then freed.
  char* current = gtk_text_buffer_get_text(composer, &start, &end, FALSE);
  const std::string kept(text::trimRight(current ? current : ""));
  g_free(current);
  const std::string next = kept.empty() ? std::string(text) : kept + "\n\n" + std::string(text);
  gtk_text_buffer_set_text(composer, next.data(), static_cast<gint>(next.size()));
  // Replacing the buffer's text invalidates its iterators, so the end is fetched again.
  gtk_text_buffer_get_end_iter(composer, &end);
  gtk_text_buffer_place_cursor(composer, &end);
}

async::Future<void> attachDiagnosticsToMessage(SupportChatState& chat, const Gtk::Widget& sheetContext) {
  const auto busy = [&chat] { return chat.collectingDiagnostics() || chat.sending() || chat.uploading(); };
  if (busy()) co_return;
  const auto alive = chat.aliveHandle();
  auto asking = confirmDiagnosticsSend(sheetContext);
  const std::optional<DiagnosticsSendChoice> choice = co_await asking;
  // The alive test has to come first, because busy() reads the chat. Being busy is tested again
  // since a send or an upload may have begun while the sheet was open.
  if (!alive || !choice || busy()) co_return;

  const DeliveryTexts& t = deliveryTexts.pick(chat.screenTexts());
  chat.hideSupportNotice();
  chat.setCollectingDiagnostics(true);
  try {
    std::optional<DiagnosticsBundle> bundle;
    try {
      const auto exporter = chat.container().read(diagnosticsExporterProvider);
      auto collecting = collectDiagnostics(*exporter, chat.container(), choice->includeSiteAddresses);
      bundle = co_await collecting;
    } catch (...) {
      if (!alive) co_return;
      chat.showSupportNotice(std::string(t.collectFailed));
      chat.setCollectingDiagnostics(false);
      co_return;
    }
    if (!alive) {
      // Nobody is left to upload the file, so it is removed here; an inline bundle has no file.
      if (const auto* files = std::get_if<DiagnosticsFileBundle>(&*bundle)) deleteDiagnosticsFile(files->file);
      co_return;
    }
    if (const auto* text = std::get_if<DiagnosticsInlineBundle>(&*bundle)) {
      appendToComposer(chat.composer(), text->text);
      chat.focusComposer();
      chat.setCollectingDiagnostics(false);
      co_return;
    }
    auto& files = std::get<DiagnosticsFileBundle>(*bundle);
    chat.setCollectingDiagnostics(false);
    std::exception_ptr failure;
    try {
      // The file path and the report are copied, which leaves the bundle whole for the rejected
      // case below.
      auto uploading = uploadDiagnosticsFile(chat, files.file, files.report);
      co_await uploading;
    } catch (...) {
      failure = std::current_exception();
    }
    if (!alive) co_return;
    if (!failure) {
      chat.focusComposer();
    } else if (isAttachmentRejected(failure)) {
      // The bundle's inline text is still untrimmed, unlike that of an inline bundle, so it is cut
      // to message size here.
      appendToComposer(chat.composer(), trimDiagnosticsForMessage(files.inlineText));
      chat.focusComposer();
      chat.showSupportNotice(std::string(t.fileRejected));
    } else {
      const std::string prefix(t.attachFailedPrefix);
      chat.reportSupportError(failure, true, [prefix](const std::string& text) { return prefix + text; });
    }
  } catch (...) {
    // Without this the flag would stay set and busy() would turn away each later attempt.
    if (alive) chat.setCollectingDiagnostics(false);
    throw;
  }
}

}  // namespace qv
