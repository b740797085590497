/*
 * Holds the wording of the join and accept screens as one constant table with an English and a
 * Russian entry, plus two functions that supply host values. Sentences that name a host are stored
 * in pieces, and the join screen glues piece, host and piece together without adding anything, so
 * the spaces, slashes and full stops at the seams belong to the pieces. inviteLinkExample() and
 * firstServiceHost() give the values that go in between. The UI tests compare several finished
 * English sentences in full, so rewording a piece means changing them too.
 */
#include "features/subscriptions/joining/joining_texts.h"

namespace qv {

// Designated initialisers must follow the order in which JoiningTexts declares its fields. A field
// left out still compiles and is then an empty view, so a new text has to be added to both entries
// by hand. The views point at string literals, which live as long as the program, so they can be
// handed around freely. Mind the seams: notInviteBefore ends in a space and notInviteAfter starts
// with one, while warningMiddle and howToCrossAfter start with "/…", so the host before them must
// come without a slash of its own.
const Bilingual<JoiningTexts> kJoiningTexts{
    .en = {.joinTitle = "Join a subscription",
           .joinIntro = "A subscription owner can give you some of their devices. You get your own access in this "
                        "account — no payment and no borrowed passwords.",
           .pasteLine = "Paste the invite link or code someone shared with you.",
           .fieldLabel = "Invite link or code",
           .pasteTooltip = "Paste from clipboard",
           .continueLabel = "Continue",
           .emptyError = "Paste an invite link or code",
           .notInviteBefore = "This link has no invite in it. You need a link like ",
           .notInviteAfter = " — the subscription owner sends it to you.",
           .warningTitle = "This is the subscription link itself, not an invite",
           .warningBefore = "Links like ",
           .warningMiddle = "/… are the owner's main subscription key. You can't join with one, and it shouldn't be "
                            "passed around — it's as good as a password. Ask the owner to open the subscription → "
                            "\"Participants\", give you a device, and send you an invite link like ",
           .warningAfter = ".",
           .howToTitle = "Where to get an invite link",
           .howToLead = "Invites are created by the subscription owner — whoever pays for it. Send them these steps:",
           .howToStep1 = "Open the Quorvane app or the web account and go to \"Subscriptions\".",
           .howToStep2 = "Pick the subscription and tap \"Participants\".",
           .howToStep3 = "Choose how many devices to give you, tap \"Create link\" and send it to you.",
           .howToCaption = "What an invite looks like",
           .howToCrossBefore = "A ",
           .howToCrossAfter = "/… link from the bot or the web account won't work — that's the subscription key itself.",
           .singleUseInfo = "The link is single-use and valid for 72 hours. If it opened in a browser instead of the "
                            "app, just paste it here.",
           .devicesInfo = "Devices given to you come out of the owner's limit. If none are free, the owner needs to "
                          "free a slot or raise the limit.",
           .acceptAppBar = "Shared access",
           .checkFailed = "Couldn't check the invitation. Check your connection and try again.",
           .retry = "Retry",
           .goToSubscriptions = "Go to subscriptions",
           .acceptTitle = "Accept invitation",
           .acceptLine = "You've been invited to join a shared Quorvane subscription.",
           .planLabel = "Plan",
           .devicesLabel = "Devices",
           .validUntilLabel = "Link valid until",
           .term1 = "You'll get your own subscription link in your account.",
           .term2 = "Only the owner renews the subscription and sets the device limit.",
           .term3 = "The owner can revoke access at any time.",
           .provisioning = "The subscription is connecting, this takes a few seconds…",
           .provisioningSlow = "Your seat is still being set up — usually a minute or two. It will appear in your "
                               "subscriptions on its own, or you can check now.",
           .checkAgain = "Check again",
           .doneTitle = "All set!",
           .doneLine = "The subscription has been added to your account.",
           .connect = "Connect",
           .unavailableTitle = "Invite unavailable",
           .unavailableDefault = "This link is invalid, already used, or has expired.",
           .enterAnother = "Enter another link"},
    .ru = {.joinTitle = "Присоединиться к подписке",
           .joinIntro = "Владелец подписки может отдать вам часть своих устройств. У вас будет собственный доступ в "
                        "этом аккаунте — без оплаты и без чужих паролей.",
           .pasteLine = "Вставьте ссылку-приглашение или код, которым с вами поделились.",
           .fieldLabel = "Ссылка или код приглашения",
           .pasteTooltip = "Вставить из буфера",
           .continueLabel = "Продолжить",
           .emptyError = "Вставьте ссылку-приглашение или код",
           .notInviteBefore = "В этой ссылке нет приглашения. Нужна ссылка вида ",
           .notInviteAfter = " — её присылает владелец подписки.",
           .warningTitle = "Это ссылка на саму подписку, а не приглашение",
           .warningBefore = "Ссылки вида ",
           .warningMiddle = "/… — это ключ основной подписки владельца. Присоединиться по ней нельзя, а пересылать её "
                            "не стоит: это всё равно что отдать пароль. Попросите владельца открыть подписку → "
                            "«Участники», выделить вам устройство и прислать ссылку-приглашение вида ",
           .warningAfter = ".",
           .howToTitle = "Где взять ссылку-приглашение",
           .howToLead = "Приглашение создаёт владелец подписки — тот, кто её оплачивает. Перешлите ему эти шаги:",
           .howToStep1 = "Открыть приложение Quorvane или личный кабинет на сайте и перейти в «Подписки».",
           .howToStep2 = "Выбрать подписку и нажать «Участники».",
           .howToStep3 = "Указать, сколько устройств вам отдать, нажать «Создать ссылку» и отправить её вам.",
           .howToCaption = "Так выглядит приглашение",
           .howToCrossBefore = "Не подойдёт ссылка вида ",
           .howToCrossAfter = "/… из бота или личного кабинета — это ключ самой подписки.",
           .singleUseInfo = "Ссылка одноразовая и действует 72 часа. Если она открылась в браузере, а не в "
                            "приложении, — просто вставьте её сюда.",
           .devicesInfo = "Устройства, которые вам отдают, вычитаются из лимита владельца. Если свободных нет, "
                          "владельцу нужно освободить слот или увеличить лимит.",
           .acceptAppBar = "Общий доступ",
           .checkFailed = "Не удалось проверить приглашение. Проверьте подключение и попробуйте ещё раз.",
           .retry = "Повторить",
           .goToSubscriptions = "Перейти к подпискам",
           .acceptTitle = "Принять приглашение",
           .acceptLine = "Вас пригласили присоединиться к общей подписке Quorvane.",
           .planLabel = "Тариф",
           .devicesLabel = "Устройства",
           .validUntilLabel = "Ссылка действует до",
           .term1 = "Вы получите собственную ссылку на подписку в личном кабинете.",
           .term2 = "Продлевает подписку и задаёт лимит устройств только владелец.",
           .term3 = "Владелец может закрыть доступ в любой момент.",
           .provisioning = "Подписка подключается, это займёт несколько секунд…",
           .provisioningSlow = "Место ещё готовится — обычно это минута-две. Оно появится в подписках само, а "
                               "проверить можно и сейчас.",
           .checkAgain = "Проверить ещё раз",
           .doneTitle = "Готово!",
           .doneLine = "Подписка добавлена в ваш личный кабинет.",
           .connect = "Подключиться",
           .unavailableTitle = "Приглашение недоступно",
           .unavailableDefault = "Ссылка недействительна, уже использована или истёк срок действия.",
           .enterAnother = "Ввести другую ссылку"},
};

// Given "my.quorvane.test" this returns "my.quorvane.test/share/…", where the ellipsis takes the
// place of the code. It is meant for reading inside a sentence and has no scheme, so it can't be
// opened as it stands. Pass a bare host: a closing slash would be doubled, and an empty host
// leaves "/share/…". The view is copied into a string first because a string_view can't be joined
// to a literal with + in C++20.
std::string inviteLinkExample(std::string_view siteHost) { return std::string(siteHost) + "/share/\u2026"; }

// The order of the list matters, since its first entry is the host that the warning and the how-to
// card name. The check comes first because front() on an empty vector is undefined. Callers treat
// the empty result differently: InviteHowToCard leaves out its cross line, while
// SubscriptionLinkWarning puts it into the sentence as it is. The result is a copy, so it doesn't
// depend on the list staying alive.
std::string firstServiceHost(const std::vector<std::string>& hosts) { return hosts.empty() ? std::string() : hosts.front(); }

}  // namespace qv
