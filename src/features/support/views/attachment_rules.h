#pragma once
// The plain rules of attachments: which are pictures, where their bytes come from, what a
// downloaded file is called on disk and whether it may be handed to the desktop's default
// application or only shown in its folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "service/models/support/chat_records.h"

namespace qv {

// The largest attachment the service takes, and the most the client reads of one.
inline constexpr std::uint64_t kAttachmentByteCap = 52'428'800;

// A type starting with "image", or a file name (the URL without one) ending in a picture's
// extension (png, jpg, jpeg, gif, webp, heic; any case).
bool isImageAttachment(const SupportAttachment& attachment);

// The absolute URL of an attachment's `url` or `thumbnail` (resolveUploadsUrl against the API
// base), or the empty text when it may not be fetched.
std::string attachmentUrl(const std::optional<std::string>& urlOrThumbnail, std::string_view apiBaseUrl);

// The name a downloaded file is written under: the given name (else the URL's last path
// segment), without folders, characters a desktop cannot hold, trailing dots and blanks, and
// with "_" before a reserved device name; "attachment" when nothing is left.
std::string sanitizeAttachmentFileName(const std::optional<std::string>& fileName, std::string_view url);

enum class AttachmentOpenRoute {
  systemOpener,    // the desktop's default application
  revealInFolder,  // the folder that holds the file
  shareSheet,      // the share sheet of handheld platforms; never chosen here
};
std::string_view toString(AttachmentOpenRoute route);

// The lower-cased text after the base name's last dot (trailing dots and blanks left aside),
// empty when there is no dot or only a leading one.
std::string openableExtensionOf(std::string_view baseName);

// The default application for 19 harmless kinds of file (documents, text, pictures, video,
// audio); the folder for everything else.
AttachmentOpenRoute attachmentOpenRouteFor(const std::filesystem::path& file);

}  // namespace qv
