#pragma once
// The one-file disk cache of the profile photo: "avatar" in the application-support folder,
// holding the WebP of the current avatar URL and nothing else, so the photo shows at launch
// without the network. Disk failures never reach the caller: a failed read is a miss, a
// failed write only loses the copy (both leave a debug line).
//
//   if (auto bytes = readAvatarCache(url)) show(*bytes);
//   else { auto fetched = ...; writeAvatarCache(url, fetched); }
//   clearAvatarCache();   // at sign-out

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

inline constexpr std::string_view kAvatarCacheFolderName = "avatar";

std::filesystem::path avatarCacheDir();

// The lower-case hexadecimal SHA-256 of the URL's path and query ("?" + query when it has
// one), as UTF-8, followed by ".webp"; of the whole text when it does not parse. A new photo
// that differs only in its query thus gets a file of its own.
std::string avatarCacheFileName(std::string_view url);

// More than 12 bytes, "RIFF" at 0 and "WEBP" at 8.
bool isWebpImage(std::string_view bytes);

// The cached bytes of the URL when they are a WebP; a file that is not one is deleted.
std::optional<std::string> readAvatarCache(std::string_view url);
// Stores a WebP through a ".tmp" file and a rename, then removes every other entry of the
// folder; anything that is not a WebP is not stored.
void writeAvatarCache(std::string_view url, std::string_view bytes);
// Deletes the folder with everything in it.
void clearAvatarCache();

}  // namespace qv
