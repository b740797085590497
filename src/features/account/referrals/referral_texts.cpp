/*
 * Holds the referral screen's English and Russian texts as one constant table and joins the two
 * sentences that carry the bonus percentage. The percentage comes from the server's figures at run
 * time, so those sentences are stored in halves and put together for whichever language's texts
 * the caller passes.
 */
#include "features/account/referrals/referral_texts.h"

namespace qv {

// The designated initialisers have to follow the order in which ReferralTexts declares its fields,
// or the table does not compile. A field left out of one language does compile and is simply an
// empty text there. The views point at string literals, which live as long as the program.
const Bilingual<ReferralTexts> referralTexts{
    .en = {.title = "Referrals",
           .headlineBefore = "Invite friends — earn ",
           .headlineAfter = "% of what they pay",
           .heroLine = "You get a bonus from every payment made by a friend who signed up with your link.",
           .yourLink = "Your link",
           .copy = "Copy",
           .linkCopied = "Link copied",
           .yourCode = "Your referral code",
           .codeCopied = "Code copied",
           .share = "Share",
           .available = "Available to withdraw",
           .invited = "Invited",
           .earned = "Earned",
           .withdrawOrMove = "Withdraw or move to balance",
           .howItWorks = "How it works",
           .step1 = "Send the link to a friend",
           .step2 = "They sign up and pay for a plan",
           .step3Before = "You get ",
           .step3After = "% of each of their payments in bonuses",
           .invitedUsers = "Invited users",
           .inviteesFailed = "Couldn't load your invitees",
           .noInvitees = "No invitees yet",
           .noInviteesText = "Share your link — everyone who signs up with it will show up here.",
           .joined = "Joined "},
    .ru = {.title = "Реферальная программа",
           .headlineBefore = "Приглашайте друзей — получайте ",
           .headlineAfter = "% с их оплат",
           .heroLine = "Бонус начисляется с каждой оплаты друга, который зарегистрировался по вашей ссылке.",
           .yourLink = "Ваша ссылка",
           .copy = "Скопировать",
           .linkCopied = "Ссылка скопирована",
           .yourCode = "Ваш реферальный код",
           .codeCopied = "Код скопирован",
           .share = "Поделиться",
           .available = "Доступно для вывода",
           .invited = "Приглашено",
           .earned = "Заработано",
           .withdrawOrMove = "Вывести или перевести на баланс",
           .howItWorks = "Как это работает",
           .step1 = "Отправьте ссылку другу",
           .step2 = "Друг регистрируется и оплачивает подписку",
           .step3Before = "Вам начисляются бонусы — ",
           .step3After = "% от каждой его оплаты",
           .invitedUsers = "Приглашённые",
           .inviteesFailed = "Не удалось загрузить список приглашённых",
           .noInvitees = "Пока никого не пригласили",
           .noInviteesText = "Поделитесь ссылкой — здесь появятся все, кто зарегистрируется по ней.",
           .joined = "Регистрация "},
};

// The halves bring their own spaces and the percent sign, so nothing is added between them: 15
// gives "Invite friends — earn 15% of what they pay".
std::string referralHeadline(const ReferralTexts& t, std::int64_t percentage) {
  return std::string(t.headlineBefore) + std::to_string(percentage) + std::string(t.headlineAfter);
}

// Same joining as the headline: 15 gives "You get 15% of each of their payments in bonuses" in
// English.
std::string referralThirdStep(const ReferralTexts& t, std::int64_t percentage) {
  return std::string(t.step3Before) + std::to_string(percentage) + std::string(t.step3After);
}

}  // namespace qv
