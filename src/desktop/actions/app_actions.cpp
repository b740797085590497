/*
 * Builds a GIO action group in which each application command is a named action, and turns an
 * activation into a call on the service that does the work. An activation can come through the
 * group, through activate(), or through a map that installInto() added the actions to. The
 * handlers read the providers when they run, so they see the subscription and controller of that
 * moment. The work they start is detached, with its failure going to the debug log. The actions
 * are reference counted and can outlive this object, so the handlers share a flag that the
 * destructor clears.
 */
#include "desktop/actions/app_actions.h"

#include "connection/controller/connection_controller.h"
#include "connection/switch/location_switch.h"
#include "desktop/window/desktop_window.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "features/subscriptions/state/subscription_state.h"
#include "shell/lifecycle/shutdown_coordinator.h"
#include "shell/log/best_effort.h"

namespace qv {

namespace {

// A command's failure is its owner's to show (the controller publishes it in its status); here
// it only reaches the debug log.
constexpr std::string_view kTag = "app-actions";

}  // namespace

std::optional<ConnectSource> connectSourceNamed(std::string_view name) {
  // Accepts only these two sources, matched by their exact toString() text: "tray" gives tray,
  // while "banana" gives nothing and the caller picks its own fallback.
  for (ConnectSource source : {ConnectSource::user, ConnectSource::tray}) {
    if (toString(source) == name) return source;
  }
  return std::nullopt;
}

AppActions::AppActions(state::ProviderContainer& container)
    : container_(container), group_(g_simple_action_group_new()) {
  // Heap data of one signal connection. The connection's destroy notify deletes it, so it lives as
  // long as the action's handler does and not as long as the AppActions.
  struct Handler {
    AppActions* self;
    std::shared_ptr<bool> alive;
    std::function<void(GVariant*)> run;
  };
  const auto add = [this](const char* name, const char* type, std::function<void(GVariant*)> run) {
    GSimpleAction* action = g_simple_action_new(name, type ? G_VARIANT_TYPE(type) : nullptr);
    auto* handler = new Handler{this, alive_, std::move(run)};
    g_signal_connect_data(
        action, "activate",
        G_CALLBACK(+[](GSimpleAction*, GVariant* parameter, gpointer data) {
          auto* h = static_cast<Handler*>(data);
          // A map or another holder may still own the action after this object is gone. The run
          // closures capture a raw this, so the flag has to be checked before they are called.
          if (!*h->alive) return;
          bestEffort(kTag, "an application action", [&] { h->run(parameter); });
        }),
        handler, [](gpointer data, GClosure*) { delete static_cast<Handler*>(data); }, GConnectFlags(0));
    g_action_map_add_action(G_ACTION_MAP(group_), G_ACTION(action));
    // The group took its own reference when the action was added, so the one from
    // g_simple_action_new is dropped.
    g_object_unref(action);
  };
  // An unknown source name does not stop the command: it counts as the user's.
  const auto sourceOf = [](GVariant* parameter) {
    return connectSourceNamed(g_variant_get_string(parameter, nullptr)).value_or(ConnectSource::user);
  };
  add(kConnectAction, "s", [this, sourceOf](GVariant* p) { connect(sourceOf(p)); });
  add(kDisconnectAction, nullptr, [this](GVariant*) {
    bestEffort(kTag, "disconnect", container_.read(connectionControllerProvider.notifier())->disconnect()).detach();
  });
  add(kShowWindowAction, nullptr, [](GVariant*) { bestEffort(kTag, "show the window", showMainWindow()).detach(); });
  add(kQuitAction, "s", [this](GVariant* p) {
    bestEffort(kTag, "quit", container_.read(appQuitProvider)->quit(g_variant_get_string(p, nullptr))).detach();
  });
  add(kSelectLocationAction, "(ss)", [this](GVariant* p) {
    const gchar* name = nullptr;
    const gchar* source = nullptr;
    // The & in the format borrows both strings from the parameter instead of copying them. They
    // are valid only while it lives, which is why selectLocation takes its name as a std::string.
    g_variant_get(p, "(&s&s)", &name, &source);
    selectLocation(name, connectSourceNamed(source).value_or(ConnectSource::user));
  });
}

// The flag is cleared first, so an activation that arrives during or after the removal does
// nothing.
AppActions::~AppActions() {
  *alive_ = false;
  if (installedInto_) {
    gchar** names = g_action_group_list_actions(G_ACTION_GROUP(group_));
    for (gchar** n = names; n && *n; ++n) {
      // Only ours: the application may have replaced one meanwhile.
      if (g_action_map_lookup_action(installedInto_, *n) == g_action_map_lookup_action(G_ACTION_MAP(group_), *n)) {
        g_action_map_remove_action(installedInto_, *n);
      }
    }
    g_strfreev(names);
    // Without this, GObject would write null into the freed installedInto_ when the map is
    // finalized later.
    g_object_remove_weak_pointer(G_OBJECT(installedInto_), reinterpret_cast<gpointer*>(&installedInto_));
  }
  g_object_unref(group_);
}

bool AppActions::activate(const char* name, GVariant* parameter) {
  // Sinking takes over a floating variant, so one made in the call itself is released below even
  // when it does not fit. A caller that holds a full reference keeps it.
  if (parameter) g_variant_ref_sink(parameter);
  GAction* action = g_action_map_lookup_action(G_ACTION_MAP(group_), name);
  const GVariantType* expected = action ? g_action_get_parameter_type(action) : nullptr;
  // Both sides must agree: no parameter for an action that takes none, or one of the declared
  // type. True means that the action was activated, not that its work succeeded or that there was
  // any to do.
  const bool fits = action && ((!expected && !parameter) ||
                               (expected && parameter && g_variant_is_of_type(parameter, expected)));
  if (fits) g_action_activate(action, parameter);
  if (parameter) g_variant_unref(parameter);
  return fits;
}

void AppActions::installInto(GActionMap* map) {
  // One map at most: the destructor cleans up only the map remembered here, so a second call
  // changes nothing.
  if (!map || installedInto_) return;
  gchar** names = g_action_group_list_actions(G_ACTION_GROUP(group_));
  for (gchar** n = names; n && *n; ++n) g_action_map_add_action(map, g_action_map_lookup_action(G_ACTION_MAP(group_), *n));
  g_strfreev(names);
  installedInto_ = map;
  // The map is not kept alive. The weak pointer turns installedInto_ to null if the map goes
  // first, and the destructor then skips the removal.
  g_object_add_weak_pointer(G_OBJECT(map), reinterpret_cast<gpointer*>(&installedInto_));
}

void AppActions::connect(ConnectSource source) {
  const auto subscription = container_.read(currentSubscriptionProvider);
  if (!subscription) return;
  auto controller = container_.read(connectionControllerProvider.notifier());
  bestEffort(kTag, "connect", controller->connect(*subscription, std::nullopt, source)).detach();
}

void AppActions::selectLocation(std::string name, ConnectSource source) {
  // The connection's own switch remembers, shows and, on a live tunnel, reconnects once the
  // picks settle; the tray's picks take the same road as the window's.
  bestEffort(kTag, "switch the location", qv::selectLocation(container_, std::move(name), source)).detach();
}

// The actions keep a plain reference to the container they are made from, so a holder of this
// shared pointer must let go of it before the container is destroyed.
const state::Provider<std::shared_ptr<AppActions>> appActionsProvider =
    state::provider([](state::Ref& ref) { return std::make_shared<AppActions>(ref.container()); });

}  // namespace qv
