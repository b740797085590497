#pragma once
// The texts of the profile photo's sheets, dialog and toasts.

#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct AvatarPhotoTexts {
  std::string_view choosePhoto, removePhoto;
  std::string_view cropTitle, cropHint, frameLabel, zoom, privacyNote, save, cancel;
  std::string_view couldNotOpen, photoUpdated, photoRemoved, removeQuestion;
};

extern const Bilingual<AvatarPhotoTexts> avatarPhotoTexts;

}  // namespace qv
