#pragma once
// The texts of TV pairing: the link screen, its approval and help sheets, and the TV's own
// sign-in by code.

#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct TvPairingTexts {
  // The link screen.
  std::string_view screenTitle, stripCaption, enterCode, rejectedCharacter, continueLabel, howToSetUp, invalidCode,
      linked, back;
  // The help sheet.
  std::string_view helpTitle, helpStep1Before, helpStep1After, helpStep2, helpStep3, openDownloads;
  // The approval sheet.
  std::string_view approveTitle, approveFailedTitle, nameNote, ownTvWarning, pickerTitle, link, cancel, retry;
  // The problems of a link request.
  std::string_view noConnection, expired, used, invalid, failed;
  // The TV's sign-in by code.
  std::string_view qrTitle, qrInstruction, orEnterCode, waiting, waitingOffline, refreshCode, signInWithEmail,
      codeExpired, requestDenied, codeFailed, productName;
};

extern const Bilingual<TvPairingTexts> tvPairingTexts;

}  // namespace qv
