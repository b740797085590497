/*
 * Supplies the wording of the subscription cards in English and Russian as one constant, without
 * logic of its own. Names in braces, such as {n}, {limit}, {used} and {date}, are places for the
 * values of the card being drawn, and each text uses the same name in both languages, so that one
 * piece of calling code can serve either. Day words are kept as sets of plural forms, apart from
 * the number where the tile draws the figure in larger type, and inside a phrase with {n} where
 * the two belong together.
 */
#include "features/subscriptions/cards/card_texts.h"

namespace qv {

// Designated initialisers have to follow the order in which CardTexts declares its fields, and a
// field left out still compiles with its default, so a new text must be added to both halves.
// English needs two plural forms. Russian days use more: 1 день, 3 дня, 5 дней. After "из" the
// noun is in the genitive, where 3 and 5 both take "дней" and 21 takes "дня", so ofTotalDays gives
// just one and other. heroDays differs from days in its other form, the category Russian plural
// rules use for fractions, as in 1,5 дня.
const Bilingual<CardTexts> kCardTexts{
    .en =
        {
            .renew = "Renew",
            .topUpTraffic = "Top up traffic",
            .participants = "Participants",
            .participantsCount = "Participants · {n}",
            .androidTv = "Android TV",
            .manage = "Manage",
            .left = "Left",
            .ended = "Ended",
            .ofGigabytes = "of {limit} GB",
            .until = "until {date}",
            .days = {.one = "day", .other = "days"},
            .used = "Used",
            .gigabytes = "GB",
            .devices = "Devices",
            .ofDevices = "of {n}",
            .shared = "{n} shared",
            .sharedTooltip = "Given to participants: {n}",
            .pending = "{n} after renewal",
            .pendingTooltip = "From renewal the limit becomes {n}",
            .connecting = "Connecting…",
            .activeDevices = "Active devices",
            .linkTv = "Link Android TV",
            .unlimitedDevices = "unlimited devices",
            .devicesCount = "{n} devices",
            .subscriptionsTitle = "Subscriptions",
            .join = "Join a subscription",
            .buy = "Buy",
            .vpn = "VPN",
            .bypass = "Restriction bypass",
            .gigabytesUsed = "{used} GB used",
            .untilMoment = "until {date}",
            .heroDays = {.one = "day", .other = "days"},
            .ofTotalDays = {.one = "of {n} day", .other = "of {n} days"},
            .copyLink = "Copy link",
            .linkCopied = "Link copied. Everyone you give it to takes up one of your device slots",
            .shareTitle = "What's the best way to share?",
            .shareWithParticipants =
                "You can pass the link to anyone — they simply connect and take up one of your device slots. What you "
                "can't do is manage that access: a subscription has a single link, and closing access means reissuing "
                "it — the link then changes on all of your devices. That's what “Participants” is for: the person gets "
                "their own link, and you can cut them off whenever you like, leaving your own devices alone.",
            .shareWithoutParticipants =
                "You can pass the link to anyone — they simply connect and take up one of your device slots. What you "
                "can't do is manage that access: a subscription has a single link, and closing access means reissuing "
                "it — the link then changes on all of your devices, and each one has to be set up again.",
            .linkName = "Subscription URL",
        },
    .ru =
        {
            .renew = "Продлить",
            .topUpTraffic = "Докупить трафик",
            .participants = "Участники",
            .participantsCount = "Участники · {n}",
            .androidTv = "Android TV",
            .manage = "Управлять",
            .left = "Осталось",
            .ended = "Закончилась",
            .ofGigabytes = "из {limit} ГБ",
            .until = "до {date}",
            .days = {.one = "день", .few = "дня", .many = "дней", .other = "дней"},
            .used = "Потрачено",
            .gigabytes = "ГБ",
            .devices = "Устройства",
            .ofDevices = "из {n}",
            .shared = "{n} у участников",
            .sharedTooltip = "Отдано участникам: {n}",
            .pending = "{n} с продления",
            .pendingTooltip = "С продления лимит станет {n}",
            .connecting = "Подключается…",
            .activeDevices = "Активные устройства",
            .linkTv = "Привязать Android TV",
            .unlimitedDevices = "безлимит по устройствам",
            .devicesCount = "{n} устр.",
            .subscriptionsTitle = "Подписки",
            .join = "Присоединиться к подписке",
            .buy = "Купить",
            .vpn = "VPN",
            .bypass = "Обход для LTE",
            .gigabytesUsed = "{used} ГБ использовано",
            .untilMoment = "до {date}",
            .heroDays = {.one = "день", .few = "дня", .many = "дней", .other = "дня"},
            .ofTotalDays = {.one = "из {n} дня", .other = "из {n} дней"},
            .copyLink = "Скопировать ссылку",
            .linkCopied = "Ссылка скопирована. Каждый, кому вы её дадите, займёт один из ваших слотов устройств",
            .shareTitle = "Как лучше поделиться подпиской?",
            .shareWithParticipants =
                "Ссылку можно отдать кому угодно — человек просто подключится и займёт один из ваших слотов устройств. "
                "Но управлять таким доступом не получится: ссылка у подписки одна, и чтобы закрыть доступ, её нужно "
                "перевыпускать — она сменится сразу на всех ваших устройствах. Поэтому для друзей и близких есть "
                "«Участники»: человек получает собственную ссылку, а вы отключаете его когда угодно, не трогая свои "
                "устройства.",
            .shareWithoutParticipants =
                "Ссылку можно отдать кому угодно — человек просто подключится и займёт один из ваших слотов устройств. "
                "Но управлять таким доступом не получится: ссылка у подписки одна, и чтобы закрыть доступ, её нужно "
                "перевыпускать — она сменится сразу на всех ваших устройствах, каждое придётся настраивать заново.",
            .linkName = "Ссылка на подписку",
        },
};

}  // namespace qv
