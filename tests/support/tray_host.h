#pragma once
// The tray item as a desktop's tray host reads it over the session bus: the item's bus name,
// its properties, its menu and a click on a menu entry as a host sends it.

#include <gio/gio.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {

// The bus name of a StatusNotifierItem on the bus, or "" when none is there. The bus daemon
// answers, so a blocking call is fine even on the loop that serves the item.
std::string statusNotifierItemOn(GDBusConnection* bus);

// The value in a reply of org.freedesktop.DBus.Properties.Get (the reply is used up; the caller
// owns the value), or nullptr for no reply.
GVariant* propertyValueOf(GVariant* reply);

// The arguments of a Properties.Get of the item's property.
GVariant* itemPropertyQuery(const char* name);

// A host over a connection of the test's own to the bus at `busAddress`.
class TrayHost {
 public:
  explicit TrayHost(const std::string& busAddress);
  ~TrayHost();
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  bool connected() const { return bus_ != nullptr; }
  const std::string& failure() const { return failure_; }

  // The bus name of the item on the bus, or "".
  std::string item() const { return statusNotifierItemOn(bus_); }

  // The item's property (the caller owns it), or nullptr.
  GVariant* property(const std::string& item, const char* name) const;

  // The tooltip's title, where the item puts its one line (hosts join a title and a
  // description with a colon).
  std::string tooltip(const std::string& item) const;

  // The first picture of IconPixmap: its width, height and ARGB bytes.
  struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> argb;
    bool operator==(const Picture&) const = default;
  };
  std::optional<Picture> picture(const std::string& item) const;

  // The menu's items by label (separators left out), as GetLayout gives them.
  std::map<std::string, int> menu(const std::string& item) const;

  // What a host sends when the user clicks the entry; the refusal in `failure`.
  bool click(const std::string& item, int id, std::string* failure) const;

 private:
  GDBusConnection* bus_ = nullptr;
  std::string failure_;
};

}  // namespace qv::test
