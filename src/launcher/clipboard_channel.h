#pragma once
// The launcher's own channel "com.quorvane/clipboard": "image" answers the clipboard's image as
// PNG bytes, null when there is none, error "encode_failed" when it cannot be encoded.

#include "engine/host_api.h"

QvMethodChannel* clipboard_channel_new(QvBinaryMessenger* messenger);
