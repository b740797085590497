// The engine's GObject types other than the view: project, engine, messenger, registrar,
// values, codec, method calls and method channels.
#include <dlfcn.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "engine/engine_internal.h"
#include "engine/exit_signals.h"
#include "engine/loaded_library_pages.h"

using qv::engine::ChannelValue;

// ---- project -------------------------------------------------------------------------------

struct _QvEngineProject {
  GObject parent;
  // Owned, null-terminated vector. It is never null, only empty, so readers can walk it without a
  // check.
  char** arguments;
  char* bundleDir;
};

G_DEFINE_TYPE(QvEngineProject, qv_engine_project, G_TYPE_OBJECT)

static void qv_engine_project_finalize(GObject* object) {
  auto* self = QV_ENGINE_PROJECT(object);
  g_strfreev(self->arguments);
  g_free(self->bundleDir);
  G_OBJECT_CLASS(qv_engine_project_parent_class)->finalize(object);
}

static void qv_engine_project_class_init(QvEngineProjectClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = qv_engine_project_finalize;
}

static void qv_engine_project_init(QvEngineProject* self) {
  // One zeroed slot is the terminator of an empty vector.
  self->arguments = g_new0(char*, 1);
  char buffer[4096];
  // readlink does not terminate its result, so one byte of the buffer is held back: at most 4095
  // bytes are read and the terminator written at index n still fits.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n > 0) {
    buffer[n] = '\0';
    self->bundleDir = g_path_get_dirname(buffer);
  } else {
    // Without a readable executable link the working directory stands in, so bundleDir is set
    // either way.
    self->bundleDir = g_get_current_dir();
  }
}

QvEngineProject* qv_engine_project_new(void) {
  return QV_ENGINE_PROJECT(g_object_new(QV_TYPE_ENGINE_PROJECT, nullptr));
}

// Stores a deep copy, so the caller keeps its own array. Passing null resets to an empty vector
// and not to a null pointer.
void qv_engine_project_set_entry_point_arguments(QvEngineProject* project, char** arguments) {
  g_return_if_fail(QV_IS_ENGINE_PROJECT(project));
  g_strfreev(project->arguments);
  project->arguments = arguments ? g_strdupv(arguments) : g_new0(char*, 1);
}

// The vector is still owned by the project and is valid only until the arguments are set again or
// the project is finalized.
char** qv_engine_project_get_entry_point_arguments(QvEngineProject* project) {
  g_return_val_if_fail(QV_IS_ENGINE_PROJECT(project), nullptr);
  return project->arguments;
}

const char* qv_engine_project_get_bundle_dir(QvEngineProject* project) {
  g_return_val_if_fail(QV_IS_ENGINE_PROJECT(project), nullptr);
  return project->bundleDir;
}

// Takes effect for engines created afterwards, since newEngine copies the directory into the
// engine's host when it is made.
void qv_engine_project_set_bundle_dir(QvEngineProject* project, const char* dir) {
  g_return_if_fail(QV_IS_ENGINE_PROJECT(project) && dir);
  g_free(project->bundleDir);
  project->bundleDir = g_strdup(dir);
}

// ---- binary messenger ------------------------------------------------------------------------

struct _QvBinaryMessenger {
  GObject parent;
  // Held through a pointer because GObject allocates this struct as zeroed memory and runs no C++
  // constructors or destructors on its fields; init and finalize do that by hand.
  std::shared_ptr<qv::engine::MessengerPair>* pair;
};

G_DEFINE_TYPE(QvBinaryMessenger, qv_binary_messenger, G_TYPE_OBJECT)

static void qv_binary_messenger_finalize(GObject* object) {
  // Gives up only this object's share. The pair itself lives on while a copy obtained from
  // messengerPairOf is still held.
  delete QV_BINARY_MESSENGER(object)->pair;
  G_OBJECT_CLASS(qv_binary_messenger_parent_class)->finalize(object);
}

static void qv_binary_messenger_class_init(QvBinaryMessengerClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = qv_binary_messenger_finalize;
}

static void qv_binary_messenger_init(QvBinaryMessenger* self) {
  self->pair = new std::shared_ptr<qv::engine::MessengerPair>(std::make_shared<qv::engine::MessengerPair>());
}

// ---- engine ------------------------------------------------------------------------------------

struct _QvEngine {
  GObject parent;
  QvEngineProject* project;
  QvBinaryMessenger* messenger;
  // Owned C++ object, made in init and deleted in finalize; the application's entry receives a
  // pointer to it.
  qv::engine::AppHost* host;
};

G_DEFINE_TYPE(QvEngine, qv_engine, G_TYPE_OBJECT)

static void qv_engine_dispose(GObject* object) {
  auto* self = QV_ENGINE(object);
  // Dispose may run more than once, and g_clear_object nulls the field, so a repeated run releases
  // nothing twice.
  g_clear_object(&self->project);
  g_clear_object(&self->messenger);
  G_OBJECT_CLASS(qv_engine_parent_class)->dispose(object);
}

static void qv_engine_finalize(GObject* object) {
  // Deleted here and not in dispose, so appHostOf keeps returning a live object until the engine's
  // memory goes.
  delete QV_ENGINE(object)->host;
  G_OBJECT_CLASS(qv_engine_parent_class)->finalize(object);
}

static void qv_engine_class_init(QvEngineClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = qv_engine_dispose;
  G_OBJECT_CLASS(klass)->finalize = qv_engine_finalize;
}

static void qv_engine_init(QvEngine* self) { self->host = new qv::engine::AppHost(); }

// Returns a borrowed pointer; a caller that keeps it must take its own reference.
QvBinaryMessenger* qv_engine_get_binary_messenger(QvEngine* engine) {
  g_return_val_if_fail(QV_IS_ENGINE(engine), nullptr);
  return engine->messenger;
}

// ---- plug-in registrar and registry ------------------------------------------------------------

struct _QvPluginRegistrar {
  GObject parent;
  GtkWidget* view;  // weak
  QvBinaryMessenger* messenger;
};

G_DEFINE_TYPE(QvPluginRegistrar, qv_plugin_registrar, G_TYPE_OBJECT)

static void qv_plugin_registrar_dispose(GObject* object) {
  auto* self = QV_PLUGIN_REGISTRAR(object);
  if (self->view) {
    // GObject holds the address of this field. It must be unregistered before the registrar is
    // freed, or the view's later destruction would write null into freed memory.
    g_object_remove_weak_pointer(G_OBJECT(self->view), reinterpret_cast<gpointer*>(&self->view));
    self->view = nullptr;
  }
  g_clear_object(&self->messenger);
  G_OBJECT_CLASS(qv_plugin_registrar_parent_class)->dispose(object);
}

static void qv_plugin_registrar_class_init(QvPluginRegistrarClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = qv_plugin_registrar_dispose;
}

static void qv_plugin_registrar_init(QvPluginRegistrar*) {}

QvBinaryMessenger* qv_plugin_registrar_get_messenger(QvPluginRegistrar* registrar) {
  g_return_val_if_fail(QV_IS_PLUGIN_REGISTRAR(registrar), nullptr);
  return registrar->messenger;
}

// Becomes null once the view is gone, because the weak pointer set in newPluginRegistrar clears
// the field.
GtkWidget* qv_plugin_registrar_get_view(QvPluginRegistrar* registrar) {
  g_return_val_if_fail(QV_IS_PLUGIN_REGISTRAR(registrar), nullptr);
  return registrar->view;
}

G_DEFINE_INTERFACE(QvPluginRegistry, qv_plugin_registry, G_TYPE_OBJECT)

static void qv_plugin_registry_default_init(QvPluginRegistryInterface*) {}

// Only dispatches to the implementing type's method; who owns the returned registrar is decided by
// that implementation.
QvPluginRegistrar* qv_plugin_registry_get_registrar_for_plugin(QvPluginRegistry* registry, const gchar* name) {
  g_return_val_if_fail(QV_IS_PLUGIN_REGISTRY(registry), nullptr);
  return QV_PLUGIN_REGISTRY_GET_IFACE(registry)->get_registrar_for_plugin(registry, name);
}

// ---- values --------------------------------------------------------------------------------------

QvValue* qv_value_new_null(void) { return qv::engine::wrapValue(ChannelValue()); }
// gboolean is an integer type. The comparison turns any non-zero value into true and selects the
// bool constructor instead of the int one.
QvValue* qv_value_new_bool(gboolean value) { return qv::engine::wrapValue(ChannelValue(value != FALSE)); }
QvValue* qv_value_new_int(int64_t value) { return qv::engine::wrapValue(ChannelValue(value)); }
// A null pointer becomes the null value, since building a std::string from it is undefined.
QvValue* qv_value_new_string(const gchar* value) {
  return qv::engine::wrapValue(value ? ChannelValue(std::string(value)) : ChannelValue());
}
// Copies the bytes, so the caller's buffer may be released right after the call.
QvValue* qv_value_new_uint8_list(const uint8_t* data, size_t length) {
  return qv::engine::wrapValue(ChannelValue(qv::engine::ChannelBytes(data, data + length)));
}
QvValue* qv_value_ref(QvValue* value) {
  g_atomic_int_inc(&value->refCount);
  return value;
}
// Whoever brings the count to zero deletes the value. Null is accepted, so a method call that
// never got arguments can still be finalized.
void qv_value_unref(QvValue* value) {
  if (value && g_atomic_int_dec_and_test(&value->refCount)) delete value;
}

// ---- codec, method calls, method channels ----------------------------------------------------------

struct _QvStandardMethodCodec {
  // Carries no state. A channel keeps a reference to the codec, but its MethodChannel is built
  // without it.
  GObject parent;
};
G_DEFINE_TYPE(QvStandardMethodCodec, qv_standard_method_codec, G_TYPE_OBJECT)
static void qv_standard_method_codec_class_init(QvStandardMethodCodecClass*) {}
static void qv_standard_method_codec_init(QvStandardMethodCodec*) {}
QvStandardMethodCodec* qv_standard_method_codec_new(void) {
  return QV_STANDARD_METHOD_CODEC(g_object_new(QV_TYPE_STANDARD_METHOD_CODEC, nullptr));
}

struct _QvMethodCall {
  GObject parent;
  char* name;
  QvValue* args;
  // Owned. It lives on the heap so that the answer can stay open for as long as someone holds a
  // reference to the call.
  qv::engine::MethodResult* result;
};
G_DEFINE_TYPE(QvMethodCall, qv_method_call, G_TYPE_OBJECT)

static void qv_method_call_finalize(GObject* object) {
  auto* self = QV_METHOD_CALL(object);
  g_free(self->name);
  qv_value_unref(self->args);
  delete self->result;  // unanswered: the caller hears "not implemented"
  G_OBJECT_CLASS(qv_method_call_parent_class)->finalize(object);
}
static void qv_method_call_class_init(QvMethodCallClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = qv_method_call_finalize;
}
static void qv_method_call_init(QvMethodCall*) {}

const gchar* qv_method_call_get_name(QvMethodCall* call) {
  g_return_val_if_fail(QV_IS_METHOD_CALL(call), nullptr);
  return call->name;
}

// Returns the call's own value without adding a reference; use qv_value_ref to keep it beyond the
// call.
QvValue* qv_method_call_get_args(QvMethodCall* call) {
  g_return_val_if_fail(QV_IS_METHOD_CALL(call), nullptr);
  return call->args;
}

// The three public respond functions all end here, so the rule of one answer per call is kept in
// one place. A late answer returns FALSE with an error set and sends nothing; g_set_error accepts
// a null error pointer.
static gboolean respond(QvMethodCall* call, const qv::engine::MethodResponse& response, GError** error) {
  g_return_val_if_fail(QV_IS_METHOD_CALL(call), FALSE);
  if (call->result->answered()) {
    g_set_error(error, G_IO_ERROR, G_IO_ERROR_FAILED, "method call \"%s\" already answered", call->name);
    return FALSE;
  }
  call->result->respond(response);
  return TRUE;
}

gboolean qv_method_call_respond_success(QvMethodCall* call, QvValue* result, GError** error) {
  // A null result is sent as the null value, so success without data needs no QvValue.
  return respond(call, qv::engine::MethodResponse::success(result ? result->value : ChannelValue()), error);
}

// Each part may be null: a missing code becomes the empty string, a missing message stays absent
// rather than empty, and missing details become the null value.
gboolean qv_method_call_respond_error(QvMethodCall* call, const gchar* code, const gchar* message,
                                      QvValue* details, GError** error) {
  std::optional<std::string> text;
  if (message) text = message;
  return respond(call,
                 qv::engine::MethodResponse::error(code ? code : "", text, details ? details->value : ChannelValue()),
                 error);
}

gboolean qv_method_call_respond_not_implemented(QvMethodCall* call, GError** error) {
  return respond(call, qv::engine::MethodResponse::notImplemented(), error);
}

struct _QvMethodChannel {
  GObject parent;
  QvBinaryMessenger* messenger;
  QvStandardMethodCodec* codec;
  // Owned C++ channel on the host side of the messenger. It is null after dispose, which
  // set_method_call_handler checks for.
  qv::engine::MethodChannel* channel;
  QvMethodChannelMethodCallHandler handler;
  gpointer userData;
  // Runs once for userData, when the handler is replaced or cleared or the channel is disposed.
  GDestroyNotify destroyNotify;
};
G_DEFINE_TYPE(QvMethodChannel, qv_method_channel, G_TYPE_OBJECT)

static void clear_handler(QvMethodChannel* self) {
  if (self->destroyNotify) self->destroyNotify(self->userData);
  self->handler = nullptr;
  self->userData = nullptr;
  // Nulling the notifier keeps a second clear, such as from a repeated dispose, from releasing
  // userData twice.
  self->destroyNotify = nullptr;
}

static void qv_method_channel_dispose(GObject* object) {
  auto* self = QV_METHOD_CHANNEL(object);
  // Has to come first: the installed lambda holds a raw pointer to this object, and the C++
  // channel was built on the messenger that is released below.
  delete self->channel;  // takes its handler off the messenger
  // Makes the delete in a repeated dispose a no-op.
  self->channel = nullptr;
  clear_handler(self);
  g_clear_object(&self->codec);
  g_clear_object(&self->messenger);
  G_OBJECT_CLASS(qv_method_channel_parent_class)->dispose(object);
}
static void qv_method_channel_class_init(QvMethodChannelClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = qv_method_channel_dispose;
}
static void qv_method_channel_init(QvMethodChannel*) {}

// Returns a new reference owned by the caller. The channel takes its own references to the
// messenger and codec, so the caller may release both.
QvMethodChannel* qv_method_channel_new(QvBinaryMessenger* messenger, const gchar* name,
                                       QvStandardMethodCodec* codec) {
  g_return_val_if_fail(QV_IS_BINARY_MESSENGER(messenger) && name && QV_IS_STANDARD_METHOD_CODEC(codec), nullptr);
  auto* self = QV_METHOD_CHANNEL(g_object_new(QV_TYPE_METHOD_CHANNEL, nullptr));
  self->messenger = QV_BINARY_MESSENGER(g_object_ref(messenger));
  self->codec = QV_STANDARD_METHOD_CODEC(g_object_ref(codec));
  // Binds to the host side, so calls made through the app side under the same name arrive here.
  self->channel = new qv::engine::MethodChannel((*messenger->pair)->host(), name);
  return self;
}

void qv_method_channel_set_method_call_handler(QvMethodChannel* channel, QvMethodChannelMethodCallHandler handler,
                                               gpointer user_data, GDestroyNotify destroy_notify) {
  g_return_if_fail(QV_IS_METHOD_CHANNEL(channel) && channel->channel);
  // The old handler's notifier runs before the new one is stored, even if both use the same user
  // data; that data must then survive the notifier.
  clear_handler(channel);
  if (!handler) {
    // An empty handler also leaves the messenger, so later calls get "not implemented".
    channel->channel->setMethodCallHandler({});
    return;
  }
  channel->handler = handler;
  channel->userData = user_data;
  channel->destroyNotify = destroy_notify;
  // The capture takes no reference, because one would keep the channel alive through its own
  // handler. Dispose removes the lambda before the object goes away.
  channel->channel->setMethodCallHandler([channel](const qv::engine::MethodCall& call,
                                                   qv::engine::MethodResult result) {
    // Returning here destroys the unanswered result, which tells the caller "not implemented".
    if (!channel->handler) return;
    auto* object = QV_METHOD_CALL(g_object_new(QV_TYPE_METHOD_CALL, nullptr));
    object->name = g_strdup(call.method.c_str());
    object->args = qv::engine::wrapValue(call.arguments);
    // Moved to the heap because the handler may keep the call and answer it long after this lambda
    // has returned.
    object->result = new qv::engine::MethodResult(std::move(result));
    channel->handler(channel, object, channel->userData);
    // Drops the creating reference. If the handler took none and gave no answer, the call is
    // finalized here and answers "not implemented"; if it took one, the call stays open.
    g_object_unref(object);
  });
}

// ---- engine internals ----------------------------------------------------------------------------

namespace qv::engine {

// The count starts at 1 and belongs to the caller, who ends it with qv_value_unref.
QvValue* wrapValue(ChannelValue value) {
  auto* v = new QvValue{1, std::move(value)};
  return v;
}

// Returns a copy of the shared pointer, so a holder keeps the pair alive even after the messenger
// object is finalized.
std::shared_ptr<MessengerPair> messengerPairOf(QvBinaryMessenger* messenger) { return *messenger->pair; }

QvBinaryMessenger* newBinaryMessenger() {
  return QV_BINARY_MESSENGER(g_object_new(QV_TYPE_BINARY_MESSENGER, nullptr));
}

// Builds an engine and fills its host from the project, returning a reference owned by the caller.
// The application is not started; runApplication does that. The view is stored without a
// reference.
QvEngine* newEngine(QvEngineProject* project, GtkWidget* view, std::int64_t windowId) {
  auto* self = QV_ENGINE(g_object_new(QV_TYPE_ENGINE, nullptr));
  self->project = QV_ENGINE_PROJECT(g_object_ref(project));
  self->messenger = newBinaryMessenger();
  auto& host = *self->host;
  // Copies each string up to the null terminator, so later changes to the project's arguments do
  // not reach this engine.
  for (char** a = project->arguments; a && *a; ++a) host.arguments.emplace_back(*a);
  host.bundleDir = project->bundleDir;
  host.assetsDir = host.bundleDir + "/data/" QV_ASSET_FOLDER "/assets";
  host.view = view;
  // The application gets the app side, while method channels created by the launcher and plug-ins
  // use the host side of the same pair.
  host.messenger = &(*self->messenger->pair)->app();
  host.windowId = windowId;
  return self;
}

AppHost& appHostOf(QvEngine* engine) { return *engine->host; }

namespace {

// libapp.so stays loaded for the life of the process: its code sits behind signal handlers
// and channel callbacks of every window that ran it.
void* openAppLibrary(const std::string& path, std::string& error) {
  // Guards the map below. It stays locked across dlopen, so two callers cannot both load and
  // register the same path.
  static std::mutex mutex;
  static std::map<std::string, void*> opened;
  std::lock_guard lock(mutex);
  // Keyed by the path text. A second window with the same bundle gets the existing handle, and the
  // relocation tables are released only on the first load.
  if (auto it = opened.find(path); it != opened.end()) return it->second;
  // RTLD_NOW resolves all symbols here, so a missing one fails this call and not a later one.
  // RTLD_LOCAL keeps the library's symbols out of the global scope; the entry is found through the
  // handle.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // Read right after the failed dlopen, because dlerror reports only the latest error and may
    // return null.
    const char* why = dlerror();
    error = why ? why : "unknown error";
    return nullptr;
  }
  // Bound now (RTLD_NOW): its relocation tables, ~3 MB of the client's idle memory, are read no more.
  releaseRelocationTables(handle);
  // Only successful loads are remembered, so a failed path is tried again on the next call.
  opened[path] = handle;
  return handle;
}

}  // namespace

// Loads the library, finds its entry and calls it with the engine's host. It returns true only if
// the entry came back without throwing. Each way out releases the held exit signals, and a new
// early return must do the same.
bool runApplication(QvEngine* engine) {
  auto& host = *engine->host;
  const std::string path = host.bundleDir + "/lib/libapp.so";
  std::string error;
  void* handle = openAppLibrary(path, error);
  if (!handle) {
    g_warning("cannot load the application library %s: %s", path.c_str(), error.c_str());
    releaseHeldExitSignals();  // no application takes them over
    return false;
  }
  auto entry = reinterpret_cast<AppEntryFunction>(dlsym(handle, kAppEntrySymbol));
  if (!entry) {
    g_warning("the application library %s has no entry %s", path.c_str(), kAppEntrySymbol);
    releaseHeldExitSignals();
    return false;
  }
  bool ran = true;
  // Exceptions stop here. If one escaped, the release of the held signals below would be skipped
  // and the error would pass on to the caller.
  try {
    entry(&host);
  } catch (const std::exception& e) {
    g_warning("the application entry failed: %s", e.what());
    ran = false;
  } catch (...) {
    g_warning("the application entry failed");
    ran = false;
  }
  // An application that took the exit signals over has ended the holding; one that did not
  // leaves them to their default actions.
  releaseHeldExitSignals();
  return ran;
}

QvPluginRegistrar* newPluginRegistrar(GtkWidget* view, QvBinaryMessenger* messenger) {
  auto* self = QV_PLUGIN_REGISTRAR(g_object_new(QV_TYPE_PLUGIN_REGISTRAR, nullptr));
  self->view = view;
  // Sets the field to null when the view is destroyed, so the registrar neither keeps the view
  // alive nor points at a dead one.
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&self->view));
  self->messenger = QV_BINARY_MESSENGER(g_object_ref(messenger));
  return self;
}

namespace {
// A function-local static is built on first use, so it does not depend on the order in which
// globals are initialised. The views in it are not referenced, so an entry has to be removed
// before its view dies.
std::map<std::int64_t, GtkWidget*>& windows() {
  static std::map<std::int64_t, GtkWidget*> map;
  return map;
}
std::int64_t nextWindowId = 0;
}  // namespace

// Hands out 0, 1, 2 and so on, and an id is not given again after its window closes. Reserving
// adds no entry: viewOfWindow returns null for the id until registerWindow is called.
std::int64_t reserveWindowId() { return nextWindowId++; }
void registerWindow(std::int64_t id, GtkWidget* view) { windows()[id] = view; }
void unregisterWindow(std::int64_t id) { windows().erase(id); }
GtkWidget* viewOfWindow(std::int64_t id) {
  // Uses find because operator[] would insert a null view for an unknown id, which windowIds would
  // then list.
  const auto it = windows().find(id);
  return it == windows().end() ? nullptr : it->second;
}
// Returns a snapshot in ascending id order, so windows can be registered or removed while the
// caller walks it.
std::vector<std::int64_t> windowIds() {
  std::vector<std::int64_t> ids;
  for (const auto& [id, view] : windows()) ids.push_back(id);
  return ids;
}

}  // namespace qv::engine
