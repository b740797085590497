#pragma once
// A D-Bus peer for tests: python3-dbusmock serving one object on a bus the test names, driven
// through its org.freedesktop.DBus.Mock interface (methods, properties, signals).

#include <gio/gio.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace qv::test {

class DbusMock {
 public:
  enum class Bus { session, system };

  // Starts `/usr/bin/python3 -m dbusmock NAME PATH INTERFACE` on the bus at `busAddress` (as
  // its session or its system bus) and waits until NAME is owned. Throws std::runtime_error.
  DbusMock(const std::string& busAddress, std::string name, std::string path, std::string interfaceName,
           Bus bus = Bus::session);
  // Starts `/usr/bin/python3 -m dbusmock --template TEMPLATE` (with `parameters`, a Python
  // dict literal, when not empty) and waits until the template's NAME is owned; PATH and
  // INTERFACE are the template's main object and interface.
  struct Template {
    std::string templateName;
    std::string name, path, interfaceName;
    std::string parameters;
  };
  DbusMock(const std::string& busAddress, const Template& spec, Bus bus = Bus::session);
  ~DbusMock();
  DbusMock(const DbusMock&) = delete;
  DbusMock& operator=(const DbusMock&) = delete;

  const std::string& name() const { return name_; }
  const std::string& path() const { return path_; }
  const std::string& interfaceName() const { return interface_; }
  // The unique name of the mock's connection (the owner of name()).
  const std::string& uniqueName() const { return unique_; }

  // Mock.AddMethod: `code` is Python run for each call ("ret = ..." sets the reply).
  void addMethod(const std::string& interfaceName, const std::string& method, const std::string& inSignature,
                 const std::string& outSignature, const std::string& code) const;
  // Mock.AddProperty (a floating value is taken over).
  void addProperty(const std::string& interfaceName, const std::string& property, GVariant* value) const;
  // org.freedesktop.DBus.Properties.Set on the mock, which then emits PropertiesChanged.
  void setProperty(const std::string& interfaceName, const std::string& property, GVariant* value) const;
  // Mock.EmitSignal with the arguments given as a tuple (a floating value is taken over).
  void emitSignal(const std::string& interfaceName, const std::string& signal, const std::string& signature,
                  GVariant* arguments) const;
  // Mock.GetMethodCalls: the recorded calls of `method` as "a(tav)" (the caller owns it).
  GVariant* methodCalls(const std::string& method) const;
  // Mock.ClearCalls.
  void clearCalls() const;

 private:
  void start(std::vector<std::string> argv, Bus bus);
  GVariant* mockCall(const char* iface, const char* method, GVariant* parameters) const;
  void shutdown();

  std::string busAddress_;
  std::string name_, path_, interface_;
  std::string unique_;
  GDBusConnection* connection_ = nullptr;
  pid_t pid_ = -1;
};

}  // namespace qv::test
