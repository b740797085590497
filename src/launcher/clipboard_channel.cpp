/*
 * Answers a request for the clipboard's image in two steps: the channel's handler only starts an
 * asynchronous GTK request, and the callback that GTK runs later sends the reply and drops the
 * reference that kept the call alive.
 */
#include "launcher/clipboard_channel.h"

static void image_received_cb(GtkClipboard* clipboard, GdkPixbuf* image, gpointer user_data) {
  QvMethodCall* method_call = QV_METHOD_CALL(user_data);
  if (image == nullptr) {
    g_autoptr(QvValue) none = qv_value_new_null();
    qv_method_call_respond_success(method_call, none, nullptr);
  } else {
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    if (gdk_pixbuf_save_to_buffer(image, &buffer, &size, "png", &error, nullptr)) {
      g_autoptr(QvValue) bytes = qv_value_new_uint8_list(reinterpret_cast<const uint8_t*>(buffer), size);
      g_free(buffer);
      qv_method_call_respond_success(method_call, bytes, nullptr);
    } else {
      // The buffer starts out null and g_free accepts null, so this holds even when encoding
      // stopped before any bytes were produced.
      g_free(buffer);
      qv_method_call_respond_error(method_call, "encode_failed", error != nullptr ? error->message : "png", nullptr,
                                   nullptr);
      g_clear_error(&error);
    }
  }
  // Pairs with the g_object_ref in method_call_cb; every branch above must reach it, or the call
  // leaks.
  g_object_unref(method_call);
}

static void method_call_cb(QvMethodChannel* channel, QvMethodCall* method_call, gpointer user_data) {
  if (g_strcmp0(qv_method_call_get_name(method_call), "image") != 0) {
    qv_method_call_respond_not_implemented(method_call, nullptr);
    return;
  }
  GtkClipboard* clipboard = gtk_clipboard_get_default(gdk_display_get_default());
  // The image arrives after this handler has returned, so the extra reference keeps the call valid
  // until image_received_cb replies.
  gtk_clipboard_request_image(clipboard, image_received_cb, g_object_ref(method_call));
}

QvMethodChannel* clipboard_channel_new(QvBinaryMessenger* messenger) {
  QvStandardMethodCodec* codec = qv_standard_method_codec_new();
  QvMethodChannel* channel = qv_method_channel_new(messenger, "com.quorvane/clipboard", codec);
  qv_method_channel_set_method_call_handler(channel, method_call_cb, nullptr, nullptr);
  g_object_unref(codec);
  return channel;
}
