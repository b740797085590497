#pragma once
// The bytes of attachments: fetched through the service client (its headers, token, refresh
// and retry), held per URL for a few minutes, at most kAttachmentByteCap of them; downloads
// into a fresh owner-only folder and the hand-over of the file to the desktop.
//
//   auto bytes = co_await container.read(attachmentBytesProvider(url).future());
//   auto file = co_await downloadAttachment(http, url, "notes.txt");     // /tmp/quorvane-support-Xy/notes.txt
//   auto route = co_await openDownloadedAttachment(file);                // systemOpener or revealInFolder

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "features/support/views/attachment_rules.h"
#include "platform/async/future.h"
#include "platform/async/timer.h"
#include "platform/state/state.h"

namespace Gtk {
class Widget;
}
namespace qv::http {
class Client;
}

namespace qv {

using AttachmentBytes = std::shared_ptr<const std::string>;

// How long a URL's value is kept from the start of its fetch, and how a failed fetch is tried
// again: up to 10 times, after 200 ms and then twice as long each time, at most 6.4 s.
inline constexpr std::chrono::seconds kAttachmentBytesKept{300};
inline constexpr int kAttachmentFetchRetries = 10;
inline constexpr std::chrono::milliseconds kAttachmentFirstRetry{200};
inline constexpr std::chrono::milliseconds kAttachmentLongestRetry{6400};

class AttachmentBytesNotifier : public state::AsyncNotifier<AttachmentBytes> {
 public:
  explicit AttachmentBytesNotifier(std::string url) : url_(std::move(url)) {}
  async::Future<AttachmentBytes> build() override;

 private:
  std::string url_;
  std::shared_ptr<state::KeepAliveLink> kept_;
  async::Timer release_;
};
extern const state::Family<state::AsyncNotifierProvider<AttachmentBytesNotifier>, std::string> attachmentBytesProvider;

// GET of the URL with the answer streamed and capped at kAttachmentByteCap. An empty URL fails
// with std::invalid_argument ("url: no attachment URL to fetch") before anything is sent; an
// empty body with std::logic_error ("empty attachment body (status N)"); a body over the cap
// with http::DownloadTooLarge; a failed request with the client's error.
async::Future<AttachmentBytes> fetchAttachmentBytes(http::Client& client, std::string url);

// Streams the URL's body into a file of a new "quorvane-support-" folder (mode 0700), named by
// sanitizeAttachmentFileName; stops at kAttachmentByteCap and removes the partial file.
async::Future<std::filesystem::path> downloadAttachment(http::Client& client, std::string url,
                                                        std::optional<std::string> fileName);

// Hands a file: URI to the desktop's default handler; false when none took it. Another scheme
// fails with std::invalid_argument ("uri: not a file: URI").
async::Future<bool> openFileUri(std::string uri, const Gtk::Widget* where = nullptr);
// Opens the folder holding the file; fails with std::logic_error when no file manager took it.
async::Future<void> revealInFileManager(std::filesystem::path file, const Gtk::Widget* where = nullptr);
// The default application for a harmless kind of file, its folder otherwise.
async::Future<AttachmentOpenRoute> openDownloadedAttachment(std::filesystem::path file,
                                                            const Gtk::Widget* where = nullptr);

// The tap of a file tile: downloads and opens, telling the user through toasts; never fails.
async::Future<void> openAttachment(const Gtk::Widget& context, state::ProviderContainer& container, std::string url,
                                   std::optional<std::string> fileName);

}  // namespace qv
