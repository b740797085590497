#pragma once
// What the picker changes in its category, all through the routing profile's notifier: a tick,
// a name added by hand, and the clearing of the list with its undo.

#include <memory>
#include <string>
#include <string_view>

#include <gtkmm/widget.h>

#include "features/routing/profile/ordered_set.h"
#include "platform/async/alive_token.h"
#include "platform/async/future.h"

namespace qv {

class RoutingProfileNotifier;
struct PickerTexts;

// The tag of the routing log lines.
inline constexpr std::string_view kPickerLogTag = "vpn-routing";

// A failed save goes to the log as "app picker change not saved: " and the error.
void logPickerSaveFailure(async::Future<void> save);
// Ticked: the name joins the category's apps; unticked: it leaves them. The save's failure is
// logged.
async::Future<void> toggleCategoryApp(RoutingProfileNotifier& notifier, std::string categoryId, std::string processName,
                                      bool ticked);

// The dialog's content: one field, the warning for a title typed in place of a file name, and
// Cancel and Add. Enter adds too.
class AddByNameDialog;
// Asks for a process name and, while the screen (`alive`) is still there, adds the trimmed
// answer.
async::Future<void> promptAddAppByProcessName(Gtk::Widget& screen, async::AliveHandle alive,
                                              std::shared_ptr<RoutingProfileNotifier> notifier, std::string categoryId);

// Empties the category's apps and offers "Undo" in a toast, which brings back what it held and
// keeps what was added meanwhile. Neither save is logged.
void clearAppsWithUndo(Gtk::Widget& screen, std::shared_ptr<RoutingProfileNotifier> notifier, std::string categoryId,
                       OrderedSet<std::string> current);

}  // namespace qv
