#pragma once
// The support chat's own texts, English and Russian, chosen by the screen's text table.

#include <string>
#include <string_view>

namespace qv {

class AppL;

struct SupportTexts {
  std::string_view assistantBusy;
  std::string_view callOperatorFailed;
  std::string_view ratingFailed;
  std::string_view attachLimit;
  std::string_view onlyImagesAndVideos;
  std::string_view fileLargerPrefix;
  std::string_view fileLargerSuffix;
  std::string_view couldNotAttach;
  std::string_view noClipboardImage;
  std::string_view attachFileTitle;
};

const SupportTexts& supportTexts(const AppL& texts);
// "File is larger than 5 MB" / "Файл больше 5 МБ".
std::string fileLargerThan(const AppL& texts, int mebibytes);

}  // namespace qv
