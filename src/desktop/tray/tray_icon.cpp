/*
 * Puts an icon in the desktop's tray by exporting an item object and a menu server on the session
 * bus, then announcing the item to the status-notifier watcher. start() exports the objects and
 * asks for a bus name, and setVisible() waits for that name, then for the menu to answer, before
 * it registers. Hosts then read the picture, tooltip and menu path as properties, and their clicks
 * come back as method calls or menu activations that end in the caller's callbacks. Asynchronous
 * steps share a flag that destroy() clears, so a late answer does not touch an icon that is gone.
 */
#include "desktop/tray/tray_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <optional>
#include <utility>
#include <set>

#include "platform/async/errors.h"
#include "shell/log/best_effort.h"

namespace qv {

namespace {

constexpr std::string_view kTrayIconLogTag = "tray";
// The registration passes only a bus name, so hosts look for the item at this conventional path.
constexpr const char* kItemPath = "/StatusNotifierItem";
// The menu server, the Menu property and the wait in askMenu must agree on this path.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
// How long the registration waits for the menu to be served: 100 asks 20 ms apart.
constexpr int kMenuAskAttempts = 100;
// 100 asks have 99 pauses between them, so the pauses add up to 1980 ms; the round trips come on
// top.
constexpr guint kMenuAskPauseMs = 20;

// GDBus checks incoming calls and property reads against this description, so a method or property
// handled in onMethod or onGetProperty must also be declared here, with the same type.
constexpr const char* kItemXml = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewTitle"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)xml";

// A mnemonic marker in a label would swallow the location name's underscores.
std::string escapeMnemonics(const std::string& label) {
  // Doubles the underscore, so "my_nas" becomes "my__nas" and is shown with one again. Only the
  // served menu needs this; the popup's labels are made without mnemonic parsing.
  std::string out;
  for (char c : label) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// The picture as the item protocol carries it: ARGB32 in network byte order.
GVariant* pixmapOf(const std::vector<unsigned char>& argb, int width, int height) {
  // An empty picture gives an empty array of the right type, which is valid as a property value
  // and is what the tooltip uses. The result is a floating reference that its receiver takes over.
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  if (!argb.empty()) {
    // The bytes are copied into the variant, so the vector may change afterwards.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", width, height, bytes);
  }
  return g_variant_builder_end(&list);
}

// Owns the bus reference given to the constructor. Its address is handed as a raw pointer to the
// bus registration and to menu items, so it must stay in place until destroy() has run.
class StatusNotifierIcon final : public TrayIconHandle {
 public:
  StatusNotifierIcon(GDBusConnection* bus, TrayIconCallbacks callbacks)
      : bus_(bus), callbacks_(std::move(callbacks)), alive_(std::make_shared<bool>(true)) {
    static std::atomic<int> counter{0};
    // The process id separates processes and the counter separates icons within one: the second
    // icon of process 4211 is org.kde.StatusNotifierItem-4211-2.
    busName_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
  }

  ~StatusNotifierIcon() override { destroy(); }

  // Must run once before setVisible() can finish, because only the name request made here
  // completes nameOwned_. The item is exported before the name is requested, so whoever sees the
  // name can already find the object. After a false return, destroy() releases whatever was set
  // up.
  bool start() {
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, &error);
    if (!node) {
      noteError("item description", error);
      return false;
    }
    static const GDBusInterfaceVTable vtable{&StatusNotifierIcon::onMethod, &StatusNotifierIcon::onGetProperty, nullptr,
                                             {nullptr}};
    registration_ = g_dbus_connection_register_object(bus_, kItemPath, node->interfaces[0], &vtable, this, nullptr, &error);
    g_dbus_node_info_unref(node);
    // Zero is GDBus's failure value, and destroy() reads it as nothing to unregister.
    if (registration_ == 0) {
      noteError("item export", error);
      return false;
    }
    server_ = dbusmenu_server_new(kMenuPath);
    // An empty root gives the server a layout to serve until setMenu() replaces it.
    root_ = dbusmenu_menuitem_new();
    dbusmenu_server_set_root(server_, root_);
    // The watcher looks the item up by its bus name, so the registration waits for the name.
    auto* owned = new std::shared_ptr<async::Completer<bool>>(nameOwned_);
    // Without queueing, a name that is already taken reports as lost at once instead of leaving
    // setVisible() waiting. The heap-held pointer keeps the completer alive for both handlers
    // until GLib frees it, even if the icon goes first.
    ownerId_ = g_bus_own_name_on_connection(
        bus_, busName_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, const gchar*, gpointer data) {
          auto& done = **static_cast<std::shared_ptr<async::Completer<bool>>*>(data);
          if (!done.isCompleted()) done.complete(true);
        },
        [](GDBusConnection*, const gchar*, gpointer data) {
          auto& done = **static_cast<std::shared_ptr<async::Completer<bool>>*>(data);
          // The lost handler can also run after the name was granted; a completer takes one
          // answer, so the first one stands.
          if (!done.isCompleted()) done.complete(false);
        },
        owned, [](gpointer data) { delete static_cast<std::shared_ptr<async::Completer<bool>>*>(data); });
    return true;
  }

  // Gives true only when the watcher accepted the item. A refused name ends it with false, but a
  // menu that is not served in time only delays the registration.
  async::Future<bool> setVisible() override {
    if (!bus_) return async::makeReady(false);
    auto owning = nameOwned_->future();
    auto alive = alive_;
    return owning.then([this, alive](bool owned) -> async::Future<bool> {
      // The flag is checked before any member is read, since the icon may have been destroyed
      // while the name was pending; the same holds after the menu wait.
      if (!*alive) return async::makeReady(false);
      if (!owned) {
        appLogDebug("tray icon bus name " + busName_ + " not granted");
        return async::makeReady(false);
      }
      auto serving = menuServed();
      return serving.then([this, alive](bool served) -> async::Future<bool> {
        if (!*alive) return async::makeReady(false);
        if (!served) appLogDebug("tray menu not on the bus yet; registering the icon without it");
        return registerWithWatcher();
      });
    });
  }

  // The menu server exports its object only once its own look-up of the bus has come back,
  // which passes through a worker thread and can land after our name is granted. A host reads
  // the menu as soon as the watcher tells it of the item, so the registration waits until the
  // menu answers on the bus: a call to ourselves through the bus daemon, asked again shortly
  // while the object is not there yet. False when it did not appear within the limit.
  struct MenuAsk {
    // Valid only while *alive is true, so the flag has to be tested first.
    StatusNotifierIcon* self;
    std::shared_ptr<bool> alive;
    std::shared_ptr<async::Completer<bool>> done;
    // Counts only answers that said the object was absent.
    int attemptsLeft;
  };

  // The MenuAsk made here travels from call to timer and back, and the step that completes the
  // future also deletes it.
  async::Future<bool> menuServed() {
    auto done = std::make_shared<async::Completer<bool>>();
    auto result = done->future();
    askMenu(new MenuAsk{this, alive_, done, kMenuAskAttempts});
    return result;
  }

  // Sends one ask. It either completes and frees the request or leaves it to the reply handler, so
  // a caller must not use it afterwards.
  static void askMenu(MenuAsk* ask) {
    if (!*ask->alive || !ask->self->bus_) {
      ask->done->complete(false);
      delete ask;
      return;
    }
    GDBusConnection* bus = ask->self->bus_;
    // Addressing our own unique name sends the question through the bus to the exported object.
    // Version is merely something to read: the arrival of a reply matters, not its value.
    g_dbus_connection_call(
        bus, g_dbus_connection_get_unique_name(bus), kMenuPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kMenuInterface, "Version"), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* ask = static_cast<MenuAsk*>(data);
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
          if (reply) {
            g_variant_unref(reply);
            ask->done->complete(true);
            delete ask;
            return;
          }
          // These three errors mean the object or its interface is not exported yet, which time
          // can cure. Another error, such as the 5 second timeout, ends the wait.
          const bool absent = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
                              g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
                              g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE);
          g_error_free(error);
          // The count drops before the test, so starting from 100 the hundredth absent answer
          // brings it to 0 and gives up without another pause.
          if (!absent || --ask->attemptsLeft <= 0 || !*ask->alive) {
            ask->done->complete(false);
            delete ask;
            return;
          }
          // The timer fires once; a further absent answer sets a new one, so two asks never
          // overlap for the same request.
          g_timeout_add(kMenuAskPauseMs, [](gpointer p) -> gboolean {
            askMenu(static_cast<MenuAsk*>(p));
            return G_SOURCE_REMOVE;
          }, ask);
        },
        ask);
  }

  // The reply handler uses only the Call it is given, not the icon, so it may arrive after
  // destroy() and still complete the future.
  async::Future<bool> registerWithWatcher() {
    auto done = std::make_shared<async::Completer<bool>>();
    auto result = done->future();
    struct Call {
      std::shared_ptr<async::Completer<bool>> done;
    };
    g_dbus_connection_call(
        bus_, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
        "RegisterStatusNotifierItem", g_variant_new("(s)", busName_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<Call> call(static_cast<Call*>(data));
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
          if (reply) g_variant_unref(reply);
          if (error) {
            appLogDebug(std::string("tray icon registration refused: ") + error->message);
            g_error_free(error);
          }
          // The reply has already been released; the pointer is only compared with null here to
          // tell success from failure.
          call->done->complete(reply != nullptr);
        },
        new Call{done});
    return result;
  }

  // A file that cannot be loaded returns false and leaves the previous picture in place.
  bool setPicture(const std::string& pngPath) override {
    GError* error = nullptr;
    GdkPixbuf* loaded = gdk_pixbuf_new_from_file(pngPath.c_str(), &error);
    if (!loaded) {
      noteError("picture " + pngPath, error);
      return false;
    }
    // Adding alpha where it is missing makes every pixel four bytes, which the loop below relies
    // on. The call returns a new pixbuf, so pixbuf and loaded may be one object or two.
    GdkPixbuf* pixbuf = gdk_pixbuf_get_has_alpha(loaded) ? loaded : gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    std::vector<unsigned char> argb;
    argb.reserve(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
      // Rows can be padded, so a row starts at y times the stride and not at y times width times
      // 4.
      const guchar* p = pixels + static_cast<std::ptrdiff_t>(y) * stride;
      for (int x = 0; x < width; ++x, p += 4) {
        // Moves alpha from last to first: opaque red, stored as 255, 0, 0, 255, becomes 255, 255,
        // 0, 0.
        argb.insert(argb.end(), {p[3], p[0], p[1], p[2]});
      }
    }
    // Released separately only when alpha was added; otherwise this would drop the same reference
    // twice.
    if (pixbuf != loaded) g_object_unref(pixbuf);
    g_object_unref(loaded);
    argb_ = std::move(argb);
    width_ = width;
    height_ = height;
    // The signal carries no picture; hosts answer it by reading IconPixmap, so the new data must
    // be stored first.
    emit("NewIcon");
    return true;
  }

  void setTooltip(const std::string& text) override {
    tooltip_ = text;
    emit("NewToolTip");
  }

  // Replaces the whole menu, both the served one and the items the popup is drawn from. False
  // before start() has made the server and after destroy().
  bool setMenu(const std::vector<TrayMenuItem>& items, MenuAction onAction) override {
    if (!server_) return false;
    onAction_ = std::move(onAction);
    items_ = items;
    // The root is id 0 in the protocol; the items keep their ids across rebuilds (see idFor).
    DbusmenuMenuitem* root = dbusmenu_menuitem_new_with_id(0);
    std::set<int> used;
    fill(root, items, "", used);
    dbusmenu_server_set_root(server_, root);  // one layout update for the whole menu
    // The server holds its own reference to the root it serves, so this gives up only ours to the
    // old one.
    if (root_) g_object_unref(root_);
    root_ = root;
    return true;
  }

  // A host that asks the item for its menu (ContextMenu) gets the same menu drawn here, at the
  // screen position the call gives as its hint (the pointer's when the menu opens otherwise);
  // hosts that read the Menu property open the served one themselves.
  void openMenu() override {
    // Without a display GTK cannot draw a menu, so the request is dropped.
    if (!gdk_display_get_default()) return;
    if (popup_) gtk_widget_destroy(popup_);
    popup_ = gtk_menu_new();
    g_object_ref_sink(popup_);
    fillPopup(GTK_MENU_SHELL(popup_), items_);
    gtk_widget_show_all(popup_);
    GdkWindow* root = gdk_get_default_root_window();
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    // A one-pixel rectangle serves as the anchor, and stays at 0, 0 when there is neither a hint
    // nor a pointer.
    GdkRectangle at{0, 0, 1, 1};
    if (menuHint_) {
      at.x = menuHint_->first;
      at.y = menuHint_->second;
    } else if (root && pointer) {
      gdk_window_get_device_position(root, pointer, &at.x, &at.y, nullptr);
    }
    // A hint belongs to one ContextMenu call; kept longer, it would place a later menu at the old
    // position.
    menuHint_.reset();
    // The host's call, not an event of ours, asked for it: the menu is given a press of the
    // pointer there as its trigger, from which it takes its grab (without one GTK warns).
    GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
    // Freeing the event also drops a reference to its window, so the event needs one of its own.
    trigger->button.window = root ? GDK_WINDOW(g_object_ref(root)) : nullptr;
    trigger->button.send_event = TRUE;
    trigger->button.time = GDK_CURRENT_TIME;
    trigger->button.x = trigger->button.x_root = at.x;
    trigger->button.y = trigger->button.y_root = at.y;
    trigger->button.button = GDK_BUTTON_SECONDARY;
    if (pointer) gdk_event_set_device(trigger, pointer);
    // Matching north-west corners puts the menu's top left at the point: a hint of 1200, 30 opens
    // it right and down from there, where it fits.
    gtk_menu_popup_at_rect(GTK_MENU(popup_), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
    gdk_event_free(trigger);
  }

  // May run twice, once by the caller and again from the destructor, so handles are reset as they
  // are released. The alive flag is cleared first to stop pending steps, and the bus goes last
  // because unregistering the object still needs it.
  void destroy() override {
    *alive_ = false;
    if (popup_) {
      gtk_widget_destroy(popup_);
      g_object_unref(popup_);
    }
    popup_ = nullptr;
    if (ownerId_) g_bus_unown_name(ownerId_);
    ownerId_ = 0;
    if (registration_ && bus_) g_dbus_connection_unregister_object(bus_, registration_);
    registration_ = 0;
    if (root_) g_object_unref(root_);
    root_ = nullptr;
    if (server_) g_object_unref(server_);
    server_ = nullptr;
    if (bus_) g_object_unref(bus_);
    bus_ = nullptr;
  }

  const std::string& busName() const { return busName_; }

 private:
  static void appLogDebug(const std::string& text) { appLogWrite(kTrayIconLogTag, text, AppLogLevel::debug); }
  // Takes ownership of the error and frees it; null is accepted and logged as unknown.
  static void noteError(const std::string& what, GError* error) {
    noteDropped(kTrayIconLogTag, what, std::make_exception_ptr(std::runtime_error(error ? error->message : "unknown error")));
    if (error) g_error_free(error);
  }

  // Broadcasts a signal without arguments, so it suits NewIcon and NewToolTip but not NewStatus,
  // which carries a string. Outside the time the item is exported it does nothing, which lets the
  // setters store values early.
  void emit(const char* signal) {
    if (!bus_ || !registration_) return;
    g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, signal, nullptr, nullptr);
  }

  // An item keeps its id for the life of the icon, whatever rebuilds the menu: a host reads the
  // layout, then sends a click by id, and the menu may be rebuilt in between (a state change);
  // with fresh ids every rebuild, that click named an item that no longer existed and was lost.
  // A name seen twice in one layout (never expected) gets a fresh id, so ids stay unique.
  int idFor(const std::string& name, std::set<int>& used) {
    // With a first layout of "item:open" and "item:quit" the ids are 1 and 2. If a rebuild puts
    // "item:pause" between them, it gets 3 and the others keep theirs.
    auto [at, added] = ids_.try_emplace(name, nextId_);
    if (added) ++nextId_;
    int id = at->second;
    if (!used.insert(id).second) {
      // The fresh id is not stored in ids_, so a repeated name gets another one at the next
      // rebuild.
      id = nextId_++;
      used.insert(id);
    }
    return id;
  }

  // Builds one level and recurses into submenus, with one used set for the whole layout because
  // ids must be unique across levels.
  void fill(DbusmenuMenuitem* parent, const std::vector<TrayMenuItem>& items, const std::string& path, std::set<int>& used) {
    int separators = 0;
    for (const TrayMenuItem& item : items) {
      // Keyed items are named without their path, so they keep their id when moved to another
      // submenu. Separators are named by parent and position: the first under "item:more" is
      // "item:more/separator:0".
      const std::string name = item.key ? "item:" + *item.key : path + "/separator:" + std::to_string(separators++);
      DbusmenuMenuitem* native = dbusmenu_menuitem_new_with_id(idFor(name, used));
      if (!native) {
        appLogDebug("tray menu item left out: " + item.key.value_or("-"));
        continue;
      }
      if (!item.key) {
        dbusmenu_menuitem_property_set(native, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
      } else {
        dbusmenu_menuitem_property_set(native, DBUSMENU_MENUITEM_PROP_LABEL, escapeMnemonics(item.label).c_str());
        dbusmenu_menuitem_property_set_bool(native, DBUSMENU_MENUITEM_PROP_ENABLED, item.enabled);
        // A submenu entry shows no check mark, even when checked is set; fillPopup makes the same
        // choice.
        if (item.checked && !item.submenu) {
          dbusmenu_menuitem_property_set(native, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
          dbusmenu_menuitem_property_set_int(native, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                             *item.checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                           : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
        }
        if (item.submenu) {
          dbusmenu_menuitem_property_set(native, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY, "submenu");
          fill(native, *item.submenu, name, used);
        } else {
          // The handler gets its own copy of the key, freed with the signal connection, so it does
          // not depend on the vector the menu was built from.
          auto* key = new std::string(*item.key);
          g_signal_connect_data(native, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(&StatusNotifierIcon::onClicked),
                                key, [](gpointer k, GClosure*) { delete static_cast<std::string*>(k); },
                                GConnectFlags(0));
          g_object_set_data(G_OBJECT(native), "qv-tray-icon", this);
        }
      }
      dbusmenu_menuitem_child_append(parent, native);
      // The parent took its own reference on append, so ours from creation is given up.
      g_object_unref(native);
    }
  }

  // Draws the same items as fill(), as GTK widgets; the two must be changed together for both
  // menus to match.
  void fillPopup(GtkMenuShell* shell, const std::vector<TrayMenuItem>& items) {
    for (const TrayMenuItem& item : items) {
      GtkWidget* native = nullptr;
      if (!item.key) {
        native = gtk_separator_menu_item_new();
      } else if (item.checked && !item.submenu) {
        native = gtk_check_menu_item_new_with_label(item.label.c_str());
        // Set before the activate handler is connected below: changing the state activates the
        // item, which would otherwise run the menu action while the menu is being built.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(native), *item.checked);
      } else {
        native = gtk_menu_item_new_with_label(item.label.c_str());
      }
      if (item.key) {
        gtk_widget_set_sensitive(native, item.enabled);
        if (item.submenu) {
          GtkWidget* sub = gtk_menu_new();
          fillPopup(GTK_MENU_SHELL(sub), *item.submenu);
          gtk_menu_item_set_submenu(GTK_MENU_ITEM(native), sub);
        } else {
          auto* key = new std::string(*item.key);
          g_object_set_data(G_OBJECT(native), "qv-tray-icon", this);
          g_signal_connect_data(native, "activate", G_CALLBACK(&StatusNotifierIcon::onPopupActivated), key,
                                [](gpointer k, GClosure*) { delete static_cast<std::string*>(k); }, GConnectFlags(0));
        }
      }
      gtk_menu_shell_append(shell, native);
    }
  }

  static void onPopupActivated(GtkMenuItem* item, gpointer key) {
    auto* self = static_cast<StatusNotifierIcon*>(g_object_get_data(G_OBJECT(item), "qv-tray-icon"));
    if (!self || !self->onAction_) return;
    // A check item toggles itself on activation; the menu is rebuilt from the state anyway.
    bestEffort(kTrayIconLogTag, "menu action", [&] { self->onAction_(*static_cast<std::string*>(key)); });
  }

  // Runs for a click a host sends by item id. The icon comes from the data fill() attached, and
  // the key names the item to the caller's action.
  static void onClicked(DbusmenuMenuitem* item, guint, gpointer key) {
    auto* self = static_cast<StatusNotifierIcon*>(g_object_get_data(G_OBJECT(item), "qv-tray-icon"));
    if (!self || !self->onAction_) return;
    bestEffort(kTrayIconLogTag, "menu action", [&] { self->onAction_(*static_cast<std::string*>(key)); });
  }

  // Every method is answered with an empty reply, but only Activate and ContextMenu go on to a
  // callback; SecondaryActivate and Scroll end with the reply.
  static void onMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StatusNotifierIcon*>(data);
    // Copied because the method name belongs to the invocation, which the reply below gives away.
    const std::string name = method;
    // The parameters go with the invocation: read before it is answered.
    if (name == "ContextMenu" && parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ii)"))) {
      gint32 x = 0, y = 0;
      g_variant_get(parameters, "(ii)", &x, &y);
      self->menuHint_ = std::make_pair(x, y);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
    std::function<void()> callback;
    if (name == "Activate") callback = self->callbacks_.primaryClick;
    if (name == "ContextMenu") callback = self->callbacks_.secondaryClick;
    if (!callback) return;
    // After the reply: a click that ends in a quit must not end the process mid-call.
    auto* later = new std::function<void()>(std::move(callback));
    auto alive = self->alive_;
    // The callback runs later from the main loop, so the flag travels with it and a click is
    // dropped if the icon was destroyed meanwhile.
    auto* held = new std::shared_ptr<bool>(alive);
    // Default priority keeps the click ahead of GTK's redraws, which a plain idle would wait
    // behind. The last function frees the pair when the source is removed, whether or not the
    // callback ran.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* pair = static_cast<std::pair<std::function<void()>*, std::shared_ptr<bool>*>*>(p);
          if (**pair->second) bestEffort(kTrayIconLogTag, "icon click", [&] { (*pair->first)(); });
          return G_SOURCE_REMOVE;
        },
        new std::pair<std::function<void()>*, std::shared_ptr<bool>*>(later, held),
        [](gpointer p) {
          auto* pair = static_cast<std::pair<std::function<void()>*, std::shared_ptr<bool>*>*>(p);
          delete pair->first;
          delete pair->second;
          delete pair;
        });
  }

  // Answers from the current fields, so what a host reads is whatever the last setter stored.
  // GDBus expects either a value or an error, hence the error set before the null return.
  static GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                 GError** error, gpointer data) {
    auto* self = static_cast<StatusNotifierIcon*>(data);
    const std::string name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string("quorvane");
    if (name == "Title") return g_variant_new_string("Quorvane");
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconName") return g_variant_new_string("");
    // False tells hosts that a primary click should come as Activate instead of opening the menu.
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    if (name == "IconPixmap") return pixmapOf(self->argb_, self->width_, self->height_);
    if (name == "ToolTip") {
      // Hosts show the title and a non-empty description as "title: description"; the tooltip
      // already opens with the product's name, so it is the title alone.
      return g_variant_new("(s@a(iiay)ss)", "", pixmapOf({}, 0, 0), self->tooltip_.c_str(), "");
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  // An owned reference, null once destroy() has run; other methods test it for that.
  GDBusConnection* bus_;
  TrayIconCallbacks callbacks_;
  std::shared_ptr<bool> alive_;
  std::string busName_;
  guint registration_ = 0;
  guint ownerId_ = 0;
  DbusmenuServer* server_ = nullptr;
  DbusmenuMenuitem* root_ = nullptr;
  MenuAction onAction_;
  std::vector<TrayMenuItem> items_;
  // Grows with new item names and is not cleared on a rebuild, which is what keeps ids stable.
  std::map<std::string, int> ids_;
  // Starts at 1 because 0 is the root's id.
  int nextId_ = 1;
  GtkWidget* popup_ = nullptr;
  std::optional<std::pair<int, int>> menuHint_;  // where the last ContextMenu call asked for it
  // Completed once, by whichever name handler runs first; setVisible() waits on it.
  std::shared_ptr<async::Completer<bool>> nameOwned_ = std::make_shared<async::Completer<bool>>();
  // Rows are packed without padding, four bytes a pixel: a 22 by 22 picture takes 1936 bytes.
  std::vector<unsigned char> argb_;
  int width_ = 0;
  int height_ = 0;
  std::string tooltip_;
};

}  // namespace

// Returns null when there is no session bus or start() fails. The bus reference passes to the
// icon, whose destructor releases it on the failure path too.
std::unique_ptr<TrayIconHandle> createStatusNotifierIcon(TrayIconCallbacks callbacks) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    if (error) g_error_free(error);
    return nullptr;
  }
  auto icon = std::make_unique<StatusNotifierIcon>(bus, std::move(callbacks));
  if (!icon->start()) return nullptr;
  return icon;
}

// Provides the function and not an icon, so reading the provider does not connect to the bus; that
// happens when the function is called.
const state::Provider<std::function<std::unique_ptr<TrayIconHandle>(TrayIconCallbacks)>> trayIconFactoryProvider =
    state::provider([](state::Ref&) { return TrayIconFactory(createStatusNotifierIcon); });

}  // namespace qv
