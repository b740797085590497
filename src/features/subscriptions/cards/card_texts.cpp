#include "features/subscriptions/cards/card_texts.h"

namespace qv {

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
        },
};

}  // namespace qv
