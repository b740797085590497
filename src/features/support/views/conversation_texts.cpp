/*
 * Holds the fixed wording of the support conversation, the assistant's panels and the attachment
 * messages as three constants, each with one English and one Russian set. A view picks the set for
 * its language and copies single entries into the widgets it builds. Nothing is formatted here:
 * several entries are fragments that are joined with a number, a name or a version, so the spaces
 * at their edges are part of the text. The entries are views of string literals, which live as
 * long as the program.
 */
#include "features/support/views/conversation_texts.h"

namespace qv {

// Edge spaces matter where the views join text. usuallyRepliesIn ends with a space because the
// header appends the response time straight to it, and typingLabelSuffix begins with one because
// TypingRow appends it to a name: "Anna" and " is typing" give "Anna is typing". isTyping stands
// alone as a caption, so it has no leading space. The entries must follow the order of the
// struct's fields, and one left out still compiles as an empty text, so a new field has to be
// filled in for both languages.
const Bilingual<ConversationTexts> conversationTexts{
    .en = {.unitSeconds = " sec", .unitMinutes = " min", .unitHours = "h", .unitDays = "d",
           .support = "Support", .assistantRepliesNow = "AI replies instantly", .usuallyFast = "We usually reply fast", .usuallyRepliesIn = "Usually replies in ", .connectionCheck = "Connection check", .knowledgeBase = "Knowledge base",
           .assistantName = "AI assistant", .assistantMayErr = "AI assistant, can make mistakes", .mayErr = "can make mistakes", .productName = "Quorvane", .isTyping = "is typing…", .typingLabelSuffix = " is typing",
           .sending = "sending", .notSent = "not sent", .retry = "Retry",
           .emptyTitle = "Nothing here yet", .emptyText = "Write to us — we'll reply as soon as we can.", .loadingEarlier = "Loading…", .showEarlier = "Show earlier", .earlierChat = "Earlier chat",
           .restrictedTitle = "Support access restricted", .restrictedText = "You can't send messages or files right now. The conversation stays read-only.",
           .supportInitial = "S"},
    .ru = {.unitSeconds = " сек", .unitMinutes = " мин", .unitHours = " ч", .unitDays = " д",
           .support = "Поддержка", .assistantRepliesNow = "ИИ ответит сразу", .usuallyFast = "Обычно отвечаем быстро", .usuallyRepliesIn = "Обычно отвечаем за ", .connectionCheck = "Проверка подключения", .knowledgeBase = "База знаний",
           .assistantName = "ИИ-помощник", .assistantMayErr = "ИИ-помощник, может ошибаться", .mayErr = "может ошибаться", .productName = "Quorvane", .isTyping = "печатает…", .typingLabelSuffix = " печатает",
           .sending = "отправляется", .notSent = "не отправлено", .retry = "Повторить",
           .emptyTitle = "Здесь пока пусто", .emptyText = "Напишите нам — ответим как можно скорее.", .loadingEarlier = "Загружаем…", .showEarlier = "Показать раньше", .earlierChat = "Прошлый чат",
           .restrictedTitle = "Доступ к поддержке ограничен", .restrictedText = "Отправлять сообщения и файлы сейчас нельзя. Чат остаётся доступным только для чтения.",
           .supportInitial = "П"},
};

// operatorRepliesPrefix and operatorRepliesSuffix are the two halves of one sentence around a
// duration: with "5 min" the English reads "An operator replies in about 5 min on average, the AI
// replies now". The Russian suffix starts with a comma, so it has no leading space. versionPrefix
// ends in "v" for a number to follow directly. Three of the why entries have a matching steps
// entry; whyHuman has none. The 30 days in welcomeNote are plain text, so a change of that period
// means editing both languages.
const Bilingual<AssistantPanelTexts> assistantPanelTexts{
    .en = {.appSections = "App sections", .callOperator = "Call an operator", .callingOperator = "Calling an operator…", .helpful = "Helpful", .notHelpful = "Not helpful", .rateAnswer = "Rate this answer", .versionPrefix = "AI assistant · v",
           .sectionSubs = "Subs", .sectionBalance = "Balance", .sectionInvite = "Invite a friend", .sectionGifts = "Gifts", .sectionProfile = "Profile",
           .welcomeTitle = "Hi! I'm the Quorvane AI assistant", .welcomeLine = "I can explain how to get and pay for a subscription, connect a device, and what to do if the VPN isn't working.", .askVpnWontConnect = "What should I do if the VPN won't connect?", .askHowToPay = "How do I pay for a subscription?", .askAnotherDevice = "How do I connect another device?", .welcomeNote = "An AI assistant answers here. You can call an operator at any time. Conversations are kept for 30 days.",
           .needPerson = "Need a person?", .operatorRepliesPrefix = "An operator replies in about ", .operatorRepliesSuffix = " on average, the AI replies now", .whatDidntHelp = "What didn’t help?", .backToAnswer = "Back to the answer",
           .whyConnect = "Can’t connect", .whyPayment = "Payment", .whyOther = "Something else", .whyHuman = "I just want a person",
           .stepsConnect = "The steps didn’t help: can’t connect", .stepsPayment = "The steps didn’t help: payment", .stepsOther = "The steps didn’t help: something else",
           .thanksTitle = "Thanks for the rating!", .thanksLine = "It helps us improve support and our answers."},
    .ru = {.appSections = "Разделы приложения", .callOperator = "Позвать оператора", .callingOperator = "Зовём оператора…", .helpful = "Ответ помог", .notHelpful = "Ответ не помог", .rateAnswer = "Оценка ответа", .versionPrefix = "ИИ-помощник · v",
           .sectionSubs = "Подписки", .sectionBalance = "Баланс", .sectionInvite = "Пригласить друга", .sectionGifts = "Подарки", .sectionProfile = "Профиль",
           .welcomeTitle = "Здравствуйте! Я ИИ-помощник Quorvane", .welcomeLine = "Подскажу, как оформить и оплатить подписку, подключить устройство и что делать, если VPN не работает.", .askVpnWontConnect = "Что делать, если VPN не подключается?", .askHowToPay = "Как оплатить подписку?", .askAnotherDevice = "Как подключить ещё одно устройство?", .welcomeNote = "Отвечает ИИ-помощник. В любой момент можно позвать оператора. Переписка хранится 30 дней.",
           .needPerson = "Нужен человек?", .operatorRepliesPrefix = "Оператор отвечает в среднем за ", .operatorRepliesSuffix = ", ИИ — сейчас", .whatDidntHelp = "Что не помогло?", .backToAnswer = "Вернуться к ответу",
           .whyConnect = "Не подключается", .whyPayment = "Оплата", .whyOther = "Другой вопрос", .whyHuman = "Просто хочу человека",
           .stepsConnect = "Шаги не помогли: не подключается", .stepsPayment = "Шаги не помогли: оплата", .stepsOther = "Шаги не помогли: другой вопрос",
           .thanksTitle = "Спасибо за оценку!", .thanksLine = "Она поможет нам улучшить поддержку и наши ответы."},
};

// These are whole messages with nothing to join, so they carry no edge spaces. savedFolderOpen
// states that the file is kept and that its folder is open, so it fits only a flow that shows the
// folder instead of opening the file.
const Bilingual<AttachmentTexts> attachmentTexts{
    .en = {.downloading = "Downloading attachment…", .savedFolderOpen = "The file is saved — its folder is open. Only open attachments you trust.", .couldNotOpen = "Couldn't open the attachment", .close = "Close"},
    .ru = {.downloading = "Загрузка вложения…", .savedFolderOpen = "Файл сохранён — открыта папка с ним. Открывайте вложения, только если доверяете отправителю.", .couldNotOpen = "Не удалось открыть вложение", .close = "Закрыть"},
};

}  // namespace qv
