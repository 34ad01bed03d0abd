// A StatusNotifierWatcher and host for tests, on the session bus of
// DBUS_SESSION_BUS_ADDRESS: takes org.kde.StatusNotifierWatcher, accepts item
// registrations, reads each item's IconPixmap (saved as a PNG at argv[1]) and
// tooltip, and then obeys command lines written to the FIFO at argv[2]:
// "activate X Y" and "context X Y" call the item's Activate and ContextMenu.
// Prints "ready", "registered <service> <width>x<height> <tooltip title>" and
// "called <method>".
#include <cairo.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// GDBus checks incoming calls against this description before they reach OnMethod, and clients see
// it through introspection.
const char* const kWatcherXml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg name='service' type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "</interface></node>";

GDBusConnection* g_connection = nullptr;
std::string g_item;  // bus name of the last registered item
const char* g_pngPath = nullptr;

// Blocking Properties.Get on the current item, with a five-second limit. The caller owns the
// returned value and must unref it; a failed call is logged to stderr and gives null, which both
// uses in ReadItem tolerate.
GVariant* ItemProperty(const char* name) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(g_connection, g_item.c_str(), "/StatusNotifierItem",
                                                "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", "org.kde.StatusNotifierItem", name),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply == nullptr) {
    std::fprintf(stderr, "sni_watcher: %s: %s\n", name, error->message);
    g_error_free(error);
    return nullptr;
  }
  GVariant* value = nullptr;
  // Unboxing the variant takes a new reference, so the value stays valid after the reply is
  // released.
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

// Saves the first pixmap (ARGB32, network order) as a PNG; its size.
std::string SavePixmap(GVariant* pixmaps) {
  // With no pixmap the size reads "0x0" and no PNG is written.
  if (pixmaps == nullptr || g_variant_n_children(pixmaps) == 0) return "0x0";
  gint32 width = 0, height = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &bytes);
  gsize length = 0;
  const auto* data = static_cast<const uint8_t*>(g_variant_get_fixed_array(bytes, &length, 1));
  // Four bytes per pixel must match exactly: a 22x22 icon needs 1936 bytes. On a mismatch the PNG
  // is skipped, yet the announced size is still returned.
  if (width > 0 && height > 0 && length == gsize(width) * gsize(height) * 4) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    unsigned char* out = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // The source rows are packed without padding, and each pixel is the bytes A, R, G, B in
        // that order.
        const uint8_t* p = data + (size_t(y) * width + x) * 4;
        const uint32_t a = p[0];
        // cairo wants premultiplied pixels.
        const uint32_t r = p[1] * a / 255, g = p[2] * a / 255, b = p[3] * a / 255;
        // Cairo's pixel is a native-endian 32-bit word, so it is assembled by shifts instead of
        // copied bytewise. The stride counts bytes, hence the row offset is added before the cast.
        // Half-transparent red (a=128, red=255) is stored with red 255*128/255 = 128.
        reinterpret_cast<uint32_t*>(out + y * stride)[x] = (a << 24) | (r << 16) | (g << 8) | b;
      }
    }
    // Cairo must be told that the pixels were written behind its back before it reads the surface
    // again.
    cairo_surface_mark_dirty(surface);
    cairo_surface_write_to_png(surface, g_pngPath);
    cairo_surface_destroy(surface);
  }
  g_variant_unref(bytes);
  return std::to_string(width) + "x" + std::to_string(height);
}

// One-shot idle callback queued by OnMethod. It prints the "registered" line even when a property
// could not be read, with "0x0" or an empty title in its place.
gboolean ReadItem(gpointer) {
  GVariant* pixmaps = ItemProperty("IconPixmap");
  const std::string size = SavePixmap(pixmaps);
  if (pixmaps) g_variant_unref(pixmaps);
  std::string title;
  if (GVariant* tooltip = ItemProperty("ToolTip")) {
    const char* text = nullptr;
    // Child 2 of the tooltip tuple is the title, after the icon name and icon pixmaps. "&s"
    // borrows the text from the tuple, so it is copied into title before the unref.
    g_variant_get_child(tooltip, 2, "&s", &text);
    title = text ? text : "";
    g_variant_unref(tooltip);
  }
  std::printf("registered %s %s %s\n", g_item.c_str(), size.c_str(), title.c_str());
  std::fflush(stdout);
  return G_SOURCE_REMOVE;
}

void OnMethod(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
              GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
    const char* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // An item may register with an object path instead of a bus name; the caller's unique name
    // then stands in. "/StatusNotifierItem" sent by ":1.42" stores ":1.42". A later registration
    // replaces the earlier item.
    g_item = (service && service[0] != '/') ? service : sender;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // The reply goes out first and the reading waits for the main loop: an item still blocked on
    // its registration call could not answer Get, and ItemProperty would sit until its timeout.
    g_idle_add(ReadItem, nullptr);
    return;
  }
  // Host registration lands here and is acknowledged with an empty reply; nothing is recorded.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* OnProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                     gpointer) {
  if (std::strcmp(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (std::strcmp(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  // What remains is the item list. The explicit length yields an empty array before the first
  // registration, not one holding an empty string.
  const char* items[] = {g_item.c_str(), nullptr};
  return g_variant_new_strv(items, g_item.empty() ? 0 : 1);
}

gboolean OnCommand(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* line = nullptr;
  // Drains all complete lines in one wakeup. The FIFO is non-blocking, so an empty one ends the
  // loop with a status other than normal instead of hanging the main loop.
  while (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) == G_IO_STATUS_NORMAL && line) {
    char verb[16] = {};
    int x = 0, y = 0;
    // The width 15 leaves room for the terminator in verb. Lines without a word and two integers,
    // or sent before an item has registered, are dropped without output.
    if (std::sscanf(line, "%15s %d %d", verb, &x, &y) == 3 && !g_item.empty()) {
      // "activate 10 20" becomes Activate(10, 20); any other verb is sent as ContextMenu.
      const char* method = std::strcmp(verb, "activate") == 0 ? "Activate" : "ContextMenu";
      GError* error = nullptr;
      GVariant* reply = g_dbus_connection_call_sync(g_connection, g_item.c_str(), "/StatusNotifierItem",
                                                    "org.kde.StatusNotifierItem", method, g_variant_new("(ii)", x, y),
                                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
      if (reply) {
        g_variant_unref(reply);
        std::printf("called %s\n", method);
      } else {
        std::printf("failed %s %s\n", method, error->message);
        g_error_free(error);
      }
      std::fflush(stdout);
    }
    g_free(line);
    line = nullptr;
  }
  // Keeps the watch installed for later commands.
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: sni_watcher ICON.png COMMAND-FIFO\n");
    return 2;
  }
  g_pngPath = argv[1];
  GError* error = nullptr;
  g_connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (g_connection == nullptr) {
    std::fprintf(stderr, "sni_watcher: %s\n", error->message);
    return 1;
  }
  // The setter slot is null because the properties are all declared read-only.
  static const GDBusInterfaceVTable vtable = {OnMethod, OnProperty, nullptr, {}};
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  // The object is exported before the name is requested, so a client that reacts to the name
  // appearing already finds it there.
  g_dbus_connection_register_object(g_connection, "/StatusNotifierWatcher", node->interfaces[0], &vtable, nullptr,
                                    nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Both callbacks run from the main loop, so "ready" appears only once the FIFO below is open and
  // watched. If the name is taken by another owner or lost later, the second callback ends the
  // loop.
  g_bus_own_name_on_connection(
      g_connection, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer data) { g_main_loop_quit(static_cast<GMainLoop*>(data)); }, loop,
      nullptr);
  // Read and write ends both here, so the FIFO never reports end of file.
  const int fifo = open(argv[2], O_RDWR | O_NONBLOCK);
  if (fifo < 0) {
    std::fprintf(stderr, "sni_watcher: cannot open %s\n", argv[2]);
    return 1;
  }
  GIOChannel* channel = g_io_channel_unix_new(fifo);
  g_io_add_watch(channel, G_IO_IN, OnCommand, nullptr);
  g_main_loop_run(loop);
  // The loop ends only when the name is lost, so getting here counts as failure.
  return 1;
}
