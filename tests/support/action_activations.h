#pragma once
// Every activation of the actions in an action map, in order, as "name" or "name(parameter)"
// with the parameter in GVariant's text form: "connect('tray')", "disconnect".
//
//   test::ActionActivations seen(G_ACTION_MAP(actions->group()));
//   card.button().clicked();
//   EXPECT_EQ(seen.names(), std::vector<std::string>{"connect('user')"});

#include <gio/gio.h>

#include <string>
#include <utility>
#include <vector>

namespace qv::test {

class ActionActivations {
 public:
  // Watches the actions in the map now, holding them while it lives.
  explicit ActionActivations(GActionMap* map) {
    gchar** names = g_action_group_list_actions(G_ACTION_GROUP(map));
    for (gchar** n = names; n && *n; ++n) {
      GAction* action = g_action_map_lookup_action(map, *n);
      const gulong id = g_signal_connect(action, "activate", G_CALLBACK(&ActionActivations::onActivate), this);
      watched_.emplace_back(G_OBJECT(g_object_ref(action)), id);
    }
    g_strfreev(names);
  }
  ~ActionActivations() {
    for (auto& [action, id] : watched_) {
      g_signal_handler_disconnect(action, id);
      g_object_unref(action);
    }
  }
  ActionActivations(const ActionActivations&) = delete;
  ActionActivations& operator=(const ActionActivations&) = delete;

  const std::vector<std::string>& names() const { return seen_; }
  void clear() { seen_.clear(); }

 private:
  static void onActivate(GSimpleAction* action, GVariant* parameter, gpointer self) {
    static_cast<ActionActivations*>(self)->note(g_action_get_name(G_ACTION(action)), parameter);
  }
  void note(const char* name, GVariant* parameter) {
    std::string line = name;
    if (parameter) {
      gchar* text = g_variant_print(parameter, FALSE);
      line = line + "(" + text + ")";
      g_free(text);
    }
    seen_.push_back(std::move(line));
  }

  std::vector<std::pair<GObject*, gulong>> watched_;
  std::vector<std::string> seen_;
};

}  // namespace qv::test
