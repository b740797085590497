#pragma once
// The support chat's own texts, English and Russian.

#include <string>
#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct SupportTexts {
  std::string_view assistantBusy;
  std::string_view callOperatorFailed;
  std::string_view ratingFailed;
  std::string_view ticketRatingFailed;
  std::string_view attachLimit;
  std::string_view onlyImagesAndVideos;
  // "{}" stands for the limit in megabytes.
  std::string_view fileLargerThan;
  std::string_view couldNotAttach;
  std::string_view noClipboardImage;
  std::string_view attachFileTitle;
};

extern const Bilingual<SupportTexts> supportTexts;

// "File is larger than 5 MB" / "Файл больше 5 МБ".
std::string fileLargerThan(const AppL& texts, int mebibytes);

}  // namespace qv
