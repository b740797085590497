/*
 * Makes the toast sentence for a failover notice from a table of templates per language.
 * failoverTextsFor picks the table, and failoverNoticeText visits the notice's variant and fills
 * the named placeholders with location names. The tables are static and view string literals, so
 * references to them stay valid.
 */
#include "connection/failover/failover_texts.h"

#include <fmt/format.h>

#include "shell/l10n/app_l.h"

namespace qv {

const FailoverTexts& failoverTextsEn() {
  // Designated initializers must follow the order in which FailoverTexts declares its fields.
  static const FailoverTexts texts{
      .mainBack = "\"{main}\" works again and carries your traffic",
      .onBackup = "\"{main}\" stopped answering — your traffic goes through \"{backup}\" for now",
      .bothDown = "Neither \"{main}\" nor its backup \"{backup}\" passes traffic",
      .switched = "\"{from}\" passed no traffic — switched to \"{to}\"",
      .twoDead = "The new location passes no traffic either — the problem is likely your network; not switching "
                 "again",
      .switchBack = "Switch back",
  };
  return texts;
}

const FailoverTexts& failoverTextsRu() {
  // A field left out here would still compile and give an empty text, so a new one has to be
  // filled in both tables.
  static const FailoverTexts texts{
      .mainBack = "«{main}» снова работает и передаёт ваш трафик",
      .onBackup = "«{main}» перестала отвечать — трафик пока идёт через «{backup}»",
      .bothDown = "Ни «{main}», ни резервная «{backup}» не пропускают трафик",
      .switched = "«{from}» не пропускала трафик — переключено на «{to}»",
      .twoDead = "Новая локация тоже не пропускает трафик — вероятно, дело в вашей сети; больше не переключаем",
      .switchBack = "Вернуть",
  };
  return texts;
}

const FailoverTexts& failoverTextsFor(const AppL& texts) {
  return texts.isRussian() ? failoverTextsRu() : failoverTextsEn();
}

std::string failoverNoticeText(const FailoverNotice& notice, const FailoverTexts& texts) {
  struct Visit {
    const FailoverTexts& t;
    std::string operator()(const MainBackNotice& n) const {
      // The template is known only at run time, so a placeholder name that does not match an
      // argument throws fmt::format_error instead of failing to compile.
      return fmt::format(fmt::runtime(t.mainBack), fmt::arg("main", n.main));
    }
    std::string operator()(const OnBackupNotice& n) const {
      return fmt::format(fmt::runtime(t.onBackup), fmt::arg("main", n.main), fmt::arg("backup", n.backup));
    }
    std::string operator()(const BothDownNotice& n) const {
      return fmt::format(fmt::runtime(t.bothDown), fmt::arg("main", n.main), fmt::arg("backup", n.backup));
    }
    std::string operator()(const SwitchedNotice& n) const {
      return fmt::format(fmt::runtime(t.switched), fmt::arg("from", n.from), fmt::arg("to", n.to));
    }
    // Not passed through fmt, so braces in this text would be shown as they are.
    std::string operator()(const TwoDeadNotice&) const { return std::string(t.twoDead); }
  };
  // A notice kind added to the variant without an overload in Visit does not compile.
  return std::visit(Visit{texts}, notice.kind);
}

}  // namespace qv
