/*
 * Holds the guest mode messages in both languages and looks them up. A lookup first picks the
 * language that goes with the given AppL, then uses the enumerator's number as an index into that
 * language's array. The order of the texts therefore has to match the order of the enums in
 * guest_link_check.h.
 */
#include "locations/guest/guest_link_check.h"
#include "shell/l10n/app_l.h"

namespace qv {

namespace {

// The sizes equal the enumerator counts, 4 and 7. A new enumerator needs a larger array and a text
// in both languages; a list shorter than its array compiles and leaves empty views at the end.
struct GuestTexts {
  std::string_view rejections[4];
  std::string_view errors[7];
};

// Position is the sole tie to the enums: foreignHost is 3 and takes the fourth rejection, notSaved
// is 6 and takes the seventh error.
const Bilingual<GuestTexts> kGuestTexts{
    .en = {
        .rejections = {
            "Paste a subscription link",
            "That doesn't look like a link — copy it in full",
            "The link must start with https://",
            "That's not a Quorvane link — the app only accepts subscriptions of our service",
        },
        .errors = {
            "Couldn't verify the link: no connection. Try again.",
            "The subscription behind this link isn't responding — it may have expired or been revoked",
            "This link has no available locations",
            "This link is already added",
            "Couldn't read the links already saved on this device. Try again in a minute.",
            "Couldn't set up the protected data folder. Restart the app; if that doesn't help, open the technical log and send it to support.",
            "Couldn't save the link on this device. Try again in a minute.",
        },
    },
    .ru = {
        .rejections = {
            "Вставьте ссылку на подписку",
            "Это не похоже на ссылку — скопируйте её целиком",
            "Ссылка должна начинаться с https://",
            "Это не ссылка Quorvane — приложение принимает только подписки нашего сервиса",
        },
        .errors = {
            "Не удалось проверить ссылку: нет соединения. Попробуйте ещё раз.",
            "Подписка по этой ссылке не отвечает — возможно, она истекла или была отозвана",
            "По этой ссылке нет доступных локаций",
            "Эта ссылка уже добавлена",
            "Не удалось прочитать ссылки, уже сохранённые на этом устройстве. Попробуйте ещё раз через минуту.",
            "Не удалось подготовить защищённую папку данных. Перезапустите приложение; если не поможет — откройте технический журнал и отправьте его в поддержку.",
            "Не удалось сохранить ссылку на этом устройстве. Попробуйте ещё раз через минуту.",
        },
    },
};

}  // namespace

std::string_view guestLinkRejectionText(const AppL& texts, GuestLinkRejection rejection) {
  // insecure has the value 2 and so gets the third text. The view points at a string literal and
  // stays valid for the whole run.
  return kGuestTexts.pick(texts).rejections[static_cast<int>(rejection)];
}

std::string_view guestEntryErrorText(const AppL& texts, GuestEntryError error) {
  // The index is not range-checked, so the value must be one of the declared enumerators.
  return kGuestTexts.pick(texts).errors[static_cast<int>(error)];
}

}  // namespace qv
