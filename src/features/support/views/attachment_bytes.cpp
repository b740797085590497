/*
 * Brings an attachment's body over the service client, either into memory for pictures or into a
 * file for the desktop. The picture path runs from build, which holds the retry loop, to
 * fetchAttachmentBytes. The tap path runs from openAttachment to downloadAttachment and on to
 * openDownloadedAttachment, which reaches the desktop through openFileUri with the file or its
 * folder. Failures travel upwards as exceptions, and their type matters: build reads it to decide
 * on another try, while openAttachment turns any of them into one toast.
 */
#include "features/support/views/attachment_bytes.h"

#include <glib.h>
#include <gtkmm/widget.h>

#include <unistd.h>

#include <fstream>

#include "features/support/attachments/owner_only_dir.h"
#include "features/support/views/conversation_texts.h"
#include "platform/async/timer.h"
#include "platform/http/http_client.h"
#include "service/api/api_client.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/links.h"
#include "ui/kit/toast.h"
#include "ui/kit/widget_ref.h"

namespace qv {

namespace {

// Errors of the program's own making: trying again cannot mend them.
bool isProgramError(std::exception_ptr error) {
  // A held exception shows its type only when thrown again, so the pointer must not be null. The
  // empty URL and the empty body of fetchAttachmentBytes both end up as true here.
  try {
    std::rethrow_exception(error);
  } catch (const std::invalid_argument&) {
    return true;
  } catch (const std::logic_error&) {
    return true;
  } catch (...) {
    return false;
  }
}

std::string fileUriOf(const std::filesystem::path& path) {
  // GLib escapes the path and gives null for one that is not absolute. The string it returns
  // belongs to the caller, hence the g_free deleter.
  std::unique_ptr<char, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr), g_free);
  return uri ? std::string(uri.get()) : std::string();
}

}  // namespace

const state::Family<state::AsyncNotifierProvider<AttachmentBytesNotifier>, std::string> attachmentBytesProvider =
    state::asyncNotifierFamily<AttachmentBytesNotifier, std::string>().autoDispose();

async::Future<AttachmentBytes> AttachmentBytesNotifier::build() {
  // Kept from the start of the fetch for its time, then released once nothing shows it; a fetch
  // started again (a tap on the error view) starts the time again.
  if (kept_) kept_->close();
  kept_ = std::make_shared<state::KeepAliveLink>(ref().keepAlive());
  // The callback holds its own share of the link, so it closes the link of this fetch whatever
  // kept_ points to by then.
  release_ = async::Timer::oneShot(kAttachmentBytesKept, [link = kept_] { link->close(); });
  // Taken before the first suspension, because the provider can be disposed of during a wait.
  auto alive = aliveHandle();
  auto clientFuture = ref().watch(apiClientProvider.future());
  auto api = co_await clientFuture;
  // The waits run 200, 400, 800, 1600, 3200 and 6400 ms, then stay at 6400: ten waits, 38.2 s in
  // all.
  auto delayFor = kAttachmentFirstRetry;
  for (int attempt = 0;; ++attempt) {
    std::exception_ptr failure;
    try {
      auto fetching = fetchAttachmentBytes(api->http(), url_);
      auto bytes = co_await fetching;
      co_return bytes;
    } catch (...) {
      // C++ allows no co_await inside a handler, so the failure is carried out of it and the wait
      // happens below.
      failure = std::current_exception();
    }
    // attempt counts from 0, so the fetch with attempt 10 is the eleventh and last.
    if (attempt >= kAttachmentFetchRetries || isProgramError(failure) || !alive) std::rethrow_exception(failure);
    auto waiting = async::delay(delayFor);
    co_await waiting;
    // Disposed of during the wait: the last failure ends the coroutine and no further request goes
    // out.
    if (!alive) std::rethrow_exception(failure);
    delayFor = std::min(delayFor * 2, kAttachmentLongestRetry);
  }
}

async::Future<AttachmentBytes> fetchAttachmentBytes(http::Client& client, std::string url) {
  if (url.empty()) throw std::invalid_argument("url: no attachment URL to fetch");
  // Shared with the chunk callback, so the buffer lives as long as either side needs it. On
  // success the same string is handed out as const, without a copy.
  auto body = std::make_shared<std::string>();
  http::Request request;
  request.path = url;
  auto downloading = client.download(
      std::move(request), [body](std::string_view chunk) { body->append(chunk); },
      http::DownloadOptions{.maxBytes = kAttachmentByteCap});
  const http::Response response = co_await downloading;
  // The choice of std::logic_error makes isProgramError true, so build gives up after this one
  // fetch.
  if (body->empty()) throw std::logic_error("empty attachment body (status " + std::to_string(response.status) + ")");
  co_return AttachmentBytes(std::move(body));
}

async::Future<std::filesystem::path> downloadAttachment(http::Client& client, std::string url,
                                                        std::optional<std::string> fileName) {
  if (url.empty()) throw std::invalid_argument("url: no attachment URL to fetch");
  // The folder comes only once the service answers, so a refused fetch leaves nothing behind.
  struct Sink {
    std::optional<std::filesystem::path> file;
    std::ofstream out;
    std::uint64_t written = 0;
  };
  auto sink = std::make_shared<Sink>();
  const std::string name = sanitizeAttachmentFileName(fileName, url);
  auto open = [sink, name] {
    const auto folder = createSupportTempDir();
    // Set before the stream opens, so the failure branch below knows the path even when opening
    // fails.
    sink->file = folder / name;
    sink->out.open(*sink->file, std::ios::binary | std::ios::trunc);
    if (!sink->out) throw std::runtime_error("could not write the attachment file");
  };
  http::Request request;
  request.path = url;
  auto downloading = client.download(
      std::move(request),
      [sink, open](std::string_view chunk) {
        if (!sink->file) open();
        sink->out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        // A stream reports a failed write through its state, not by throwing, so each chunk is
        // checked.
        if (!sink->out) throw std::runtime_error("could not write the attachment file");
        sink->written += chunk.size();
      },
      http::DownloadOptions{.maxBytes = kAttachmentByteCap});
  std::exception_ptr failure;
  http::Response response;
  try {
    response = co_await downloading;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (sink->file) {
      sink->out.close();
      // The error_code overload does not throw, so a failed removal cannot take the place of the
      // real failure.
      std::error_code ignored;
      // A cut-off file is no attachment: it goes, its folder stays for the sweep.
      std::filesystem::remove(*sink->file, ignored);
    }
    std::rethrow_exception(failure);
  }
  if (!sink->file) {
    open();  // an empty body is still the file the service sent
  }
  sink->out.flush();
  // Writes are buffered, so a full disk may show only at this flush, after every chunk seemed to
  // succeed.
  if (!sink->out) throw std::runtime_error("could not write the attachment file");
  sink->out.close();
  // Flushed to the disk before anything opens it.
  if (FILE* f = std::fopen(sink->file->c_str(), "rb")) {
    ::fsync(::fileno(f));
    std::fclose(f);
  }
  co_return *sink->file;
}

async::Future<bool> openFileUri(std::string uri, const Gtk::Widget* where) {
  const auto parsed = parseLinkUri(uri);
  if (!parsed || parsed->scheme != "file") throw std::invalid_argument("uri: not a file: URI");
  auto opening = openExternalLink(*parsed, LinkSchemes{"file"}, where);
  co_return co_await opening;
}

async::Future<void> revealInFileManager(std::filesystem::path file, const Gtk::Widget* where) {
  auto opening = openFileUri(fileUriOf(file.parent_path()), where);
  const bool opened = co_await opening;
  // openFileUri reports a refusal as false; as an exception it reaches the same handler in
  // openAttachment as a failed download.
  if (!opened) throw std::logic_error("no file manager accepted the folder");
}

async::Future<AttachmentOpenRoute> openDownloadedAttachment(std::filesystem::path file, const Gtk::Widget* where) {
  const auto route = attachmentOpenRouteFor(file);
  if (route == AttachmentOpenRoute::systemOpener) {
    auto opening = openFileUri(fileUriOf(file), where);
    const bool opened = co_await opening;
    if (!opened) throw std::logic_error("no handler accepted the file");
  } else {
    auto revealing = revealInFileManager(file, where);
    co_await revealing;
  }
  co_return route;
}

async::Future<void> openAttachment(const Gtk::Widget& context, state::ProviderContainer& container, std::string url,
                                   std::optional<std::string> fileName) {
  // The toasts go to the window found now, even when the tile goes meanwhile.
  const AttachmentTexts& t = attachmentTexts.pick(appLOf(context));
  // The tile can go during the download, so it is reached through this reference, and get() is
  // tested for null before a toast.
  const WidgetRef where(context);
  auto toast = [where](const std::string_view text, QuToastTone tone) {
    if (Gtk::Widget* widget = where.get()) {
      if (auto toasts = maybeToastsOf(*widget)) showToast(*toasts, std::string(text), {.tone = tone});
    }
  };
  toast(t.downloading, QuToastTone::neutral);
  bool failed = false;
  try {
    auto clientFuture = container.read(apiClientProvider.future());
    auto api = co_await clientFuture;
    auto downloading = downloadAttachment(api->http(), url, fileName);
    const auto file = co_await downloading;
    auto opening = openDownloadedAttachment(file, where.get());
    const auto route = co_await opening;
    // After the default application the first toast is enough; a folder opening instead of the
    // file needs explaining.
    if (route == AttachmentOpenRoute::revealInFolder) toast(t.savedFolderOpen, QuToastTone::neutral);
  } catch (...) {
    // What went wrong stays internal: the user learns only that the file did not open.
    failed = true;
  }
  if (failed) toast(t.couldNotOpen, QuToastTone::failure);
}

}  // namespace qv
