#pragma once
// The updater's texts in the two interface languages, chosen by the text table.

#include <string>
#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct UpdaterTexts {
  // Install flow.
  std::string_view etaMinutesPrefix, etaMinutesSuffix, etaSecondsPrefix, etaSecondsSuffix;
  std::string_view failureIntegrity, failureOversize, failureManifest, failureNoInstaller, failureLaunchFailed,
      failureNetwork, failureStorage, failureBlocked, failureUnknownPrefix;
  // Banners and rows.
  std::string_view updateAvailable, updateRequired, updateWord, close, downloadingPrefix, downloading,
      versionPrefix, readyToInstallSuffix, tvDownloadingPrefix, appVersionRow;
  // The update screen.
  std::string_view back, screenTitle, checkFailedTitle, checkFailedMessage, retry, checking, upToDate, checkAgain,
      buildPrefix, installed, newVersion, whatsNew, thisUpdateIsRequired;
  // The action area and the progress view.
  std::string_view notifyHint, openFailed, openDownloadPage, verifying, launching, preparing, cancelDownload,
      installAgain, downloadAndInstall, installerOpenNotice, handedOffNotice, installerClosedNotice,
      permissionNotice;
  // The TV screen.
  std::string_view howToUpdate, step1, step2, step3, vpnNote, tvDownloadLinePrefix, allowInstalling,
      permissionHint, settingsOpenFailed, whereToFind, openSettings;
};

extern const Bilingual<UpdaterTexts> updaterTexts;

}  // namespace qv
