/*
 * Gets a file for a support message from the file chooser or the clipboard and ends in one
 * PickResult for either. Both go through callHost, which turns a host channel's callback into a
 * future. A chosen path then passes checkPickedFile, while clipboard bytes are converted to PNG,
 * measured and written to a new folder before they are opened. Failures of the chooser, the file
 * or the folder become refusals, and what was caught around the file system is noted in the log.
 */
#include "features/support/attachments/attachment_sources.h"

#include <chrono>
#include <exception>

#include "engine/engine.h"
#include "engine/method_channel.h"
#include "features/support/attachments/owner_only_dir.h"
#include "features/support/attachments/png_bytes.h"
#include "features/support/service/support_file_types.h"
#include "platform/async/clock.h"
#include "platform/files/files.h"
#include "shell/log/best_effort.h"
#include "ui/kit/clipboard.h"

namespace qv {

namespace {

// One call on a host channel; a missing messenger or handler answers "not implemented".
async::Future<engine::MethodResponse> callHost(engine::BinaryMessenger* messenger, const char* channelName,
                                              const std::string& method, engine::ChannelValue arguments = {}) {
  // Shared between this function and the reply callback, since the answer may come after this
  // function has returned.
  auto answered = std::make_shared<async::Completer<engine::MethodResponse>>();
  auto answer = answered->future();
  if (messenger == nullptr) {
    answered->complete(engine::MethodResponse::notImplemented());
    return answer;
  }
  // The callback holds the channel as well, so it lives until the reply has come; a plain local
  // would be gone when this function returns.
  auto channel = std::make_shared<engine::MethodChannel>(*messenger, channelName);
  channel->invokeMethod(method, std::move(arguments), [channel, answered](const engine::MethodResponse& response) {
    answered->complete(response);
  });
  return answer;
}

engine::ChannelValue textList(const std::vector<std::string>& items) {
  engine::ChannelList list;
  for (const auto& item : items) list.emplace_back(item);
  return engine::ChannelValue(std::move(list));
}

// Built entry by entry: g++ 12 sees the nested initialiser lists' temporaries as uninitialised.
engine::ChannelValue chooserArguments(std::optional<std::string> title, FileTypeGroup group) {
  // The finished value has the shape {"title": "Attach a file", "filters": [{"name": ...,
  // "mimeTypes": [...], "extensions": [...]}]}, with a single entry in "filters".
  engine::ChannelMap types;
  types.emplace(engine::ChannelValue("name"), engine::ChannelValue(std::move(group.name)));
  types.emplace(engine::ChannelValue("mimeTypes"), textList(group.mimeTypes));
  types.emplace(engine::ChannelValue("extensions"), textList(group.extensions));
  engine::ChannelList filters;
  filters.emplace_back(std::move(types));
  engine::ChannelMap arguments;
  // Without a title the key is left out altogether rather than sent as null or empty text.
  if (title) arguments.emplace(engine::ChannelValue("title"), engine::ChannelValue(std::move(*title)));
  arguments.emplace(engine::ChannelValue("filters"), engine::ChannelValue(std::move(filters)));
  return engine::ChannelValue(std::move(arguments));
}

std::string epochMilliseconds() {
  // Read through async::currentClock(), and cut down to whole milliseconds, not rounded.
  const auto now = async::currentClock().now().time_since_epoch();
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace

std::optional<AttachmentKind> attachmentKindOf(const std::optional<std::string>& extension) {
  if (!extension) return std::nullopt;
  // The comparison is exact, so the dot and lower case must already be there: "png" or ".PNG"
  // would match nothing.
  for (const char* image : {".jpg", ".jpeg", ".png", ".gif", ".webp"})
    if (*extension == image) return AttachmentKind::image;
  for (const char* video : {".mp4", ".webm"})
    if (*extension == video) return AttachmentKind::video;
  return std::nullopt;
}

std::uint64_t attachmentLimitOf(AttachmentKind kind) {
  return kind == AttachmentKind::image ? kImageLimitBytes : kVideoLimitBytes;
}

PickResult checkPickedFile(const std::string& path) {
  // The name is judged before anything is opened, so "clip.mov" is refused even if it does not
  // exist.
  const auto kind = attachmentKindOf(fileExtensionOf(baseNameOf(path)));
  if (!kind) return AttachRefused{AttachRefusal::notImageOrVideo};
  std::shared_ptr<const files::ReadOnlyFile> opened;
  try {
    // A missing path, a folder or a FIFO throws here and ends as couldNotAttach.
    opened = files::ReadOnlyFile::open(path);
  } catch (...) {
    noteDropped("support", "open the chosen file", std::current_exception());
    return AttachRefused{AttachRefusal::couldNotAttach};
  }
  const auto limit = attachmentLimitOf(*kind);
  // The limit itself is allowed: an image of 5'242'880 bytes passes, one of 5'242'881 is refused
  // with 5'242'880 / 1'048'576 = 5 as the figure to show.
  if (opened->size() > limit) return AttachRefused{AttachRefusal::tooLarge, static_cast<int>(limit / kMebibyte)};
  return PickedFile{path, std::nullopt, std::move(opened)};
}

// Null until overridden; callHost then answers "not implemented", so picking is refused and the
// clipboard has no image.
const state::Provider<engine::BinaryMessenger*> supportHostMessengerProvider =
    state::provider([](state::Ref&) -> engine::BinaryMessenger* { return nullptr; });

async::Future<std::optional<std::string>> chooseFileToOpen(engine::BinaryMessenger* messenger,
                                                           std::optional<std::string> title, FileTypeGroup group) {
  auto choosing = callHost(messenger, engine::kFileChooserChannel, "openFile",
                           chooserArguments(std::move(title), std::move(group)));
  const engine::MethodResponse response = co_await choosing;
  // Failure is ruled out before null is looked at, so that a failed call cannot pass for a
  // cancelled one.
  if (!response.isSuccess()) throw FileChooserError("the file chooser failed: " + response.toString());
  if (response.result.isNull()) co_return std::nullopt;
  const auto* path = response.result.getIf<std::string>();
  if (!path || path->empty()) throw FileChooserError("the file chooser answered no path");
  co_return *path;
}

async::Future<PickResult> pickSupportFile(engine::BinaryMessenger* messenger, std::string title) {
  std::optional<std::string> path;
  try {
    // These lists must agree with attachmentKindOf, which spells extensions with a dot. A type
    // named only here would be offered and then refused; one named only there would not be
    // offered.
    auto choosing = chooseFileToOpen(messenger, std::move(title),
                                     {"attachments",
                                      {"image/jpeg", "image/png", "image/gif", "image/webp", "video/mp4", "video/webm"},
                                      {"jpg", "jpeg", "png", "gif", "webp", "mp4", "webm"}});
    // The chooser's failure is rethrown by this await, so it has to stay inside the try.
    path = co_await choosing;
  } catch (const FileChooserError&) {
    co_return AttachRefused{AttachRefusal::couldNotAttach};
  }
  if (!path) co_return std::monostate{};
  co_return checkPickedFile(*path);
}

async::Future<std::optional<std::string>> readClipboardImage(engine::BinaryMessenger* messenger) {
  auto asking = callHost(messenger, engine::kClipboardChannel, "image");
  const engine::MethodResponse response = co_await asking;
  // A failed call, a null answer and an answer of another type all give none, so a paste goes on
  // to look for text in each case.
  if (!response.isSuccess()) co_return std::nullopt;
  const auto* bytes = response.result.getIf<engine::ChannelBytes>();
  if (!bytes) co_return std::nullopt;
  co_return std::string(bytes->begin(), bytes->end());
}

async::Future<PickResult> pasteClipboardImage(engine::BinaryMessenger* messenger, PasteOptions options) {
  auto reading = readClipboardImage(messenger);
  const std::optional<std::string> image = co_await reading;
  if (!image || image->empty()) {
    // A caller's readText replaces the display's clipboard; either way text is asked for only once
    // there is no image.
    auto text = options.readText ? options.readText() : readDisplayClipboardText();
    const std::optional<std::string> held = co_await text;
    // Text alone is the composer's own paste; only a clipboard with nothing at all is told.
    if (held) co_return std::monostate{};
    co_return AttachRefused{AttachRefusal::noImage};
  }
  const auto png = toPngBytes(*image);
  // Bytes that cannot be turned into a PNG count as no image.
  if (!png) co_return AttachRefused{AttachRefusal::noImage};
  // The PNG is measured, not the clipboard's bytes, because the PNG is what gets sent: a 3 MiB
  // JPEG that grows to 6 MiB is refused. This comes before the folder is made, so a refusal leaves
  // nothing on disk.
  if (png->size() > kImageLimitBytes) co_return AttachRefused{AttachRefusal::tooLarge, static_cast<int>(kImageLimitBytes / kMebibyte)};
  try {
    // An unset restrict is not passed on, since calling an empty std::function throws.
    const auto folder = options.restrict ? createSupportTempDir(options.restrict) : createSupportTempDir();
    const auto file = folder / ("pasted_" + epochMilliseconds() + ".png");
    files::writeFileAtomically(file, *png, {.mode = 0600});
    // Opened after the write, so the descriptor belongs to the finished file.
    co_return PickedFile{file.string(), std::string("image/png"), files::ReadOnlyFile::open(file)};
  } catch (...) {
    noteDropped("support", "keep the pasted image", std::current_exception());
  }
  co_return AttachRefused{AttachRefusal::couldNotAttach};
}

}  // namespace qv
