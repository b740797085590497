#pragma once
// Attaching a diagnostics report to the next support message: the user agrees in the "What
// will be sent" sheet, the report is built, written into an owner-only temporary file and
// uploaded as a pending attachment of the composer. A file refused for its size goes once
// more rendered smaller; a file the service rejects goes into the message as text instead.
// Every file made for an upload is removed after it.
//
//   async::spawn(attachDiagnosticsToMessage(chat, composerButton));   // reports through the chat

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <gtk/gtk.h>

#include "features/diagnostics/report/diagnostics_report.h"
#include "platform/async/future.h"
#include "platform/state/state.h"

namespace Gtk {
class Widget;
}

namespace qv {

class SupportChatState;

struct DiagnosticsSendChoice {
  bool includeSiteAddresses = false;
  bool operator==(const DiagnosticsSendChoice&) const = default;
};

// The written report file, the inline text ("" when it failed) and the report, kept to be
// rendered again smaller.
struct DiagnosticsFileBundle {
  std::filesystem::path file;
  std::string inlineText;
  DiagnosticsReport report;
};
// Only a text: writing the report file failed.
struct DiagnosticsInlineBundle {
  std::string text;
};
using DiagnosticsBundle = std::variant<DiagnosticsFileBundle, DiagnosticsInlineBundle>;

// Opens the consent sheet over the context's window; none when it was cancelled or dismissed.
async::Future<std::optional<DiagnosticsSendChoice>> confirmDiagnosticsSend(const Gtk::Widget& context);

// The whole road; it reports through the chat, never to its caller. `sheetContext` is the
// widget the consent sheet opens over.
async::Future<void> attachDiagnosticsToMessage(SupportChatState& chat, const Gtk::Widget& sheetContext);

// The report file and the inline text, built side by side; the container must outlive it.
async::Future<DiagnosticsBundle> collectDiagnostics(const DiagnosticsExporter& exporter,
                                                    state::ProviderContainer& container, bool includeSiteAddresses);

// Uploads the file; once more at 512,000 bytes when the service refuses its size. Both files
// are gone when it ends.
async::Future<void> uploadDiagnosticsFile(SupportChatState& chat, std::filesystem::path file, DiagnosticsReport report);

// The composer's text without its trailing white space, an empty line and the text (the text
// alone when the composer is blank); the caret at the end.
void appendToComposer(GtkTextBuffer* composer, std::string_view text);

}  // namespace qv
