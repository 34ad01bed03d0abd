// A window's notification-area icon: StatusNotifierItem over D-Bus, else the
// backend's XEmbed tray (see tray.h).
#include "uikit/tray.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "uikit/backend.h"
#include "uikit/kitlog.h"
#include "uikit/kittext.h"
#include "uikit/messageloop.h"
#include "uikit/paintmanager.h"
#include "uikit/surface.h"
#include "uikit/window.h"

namespace DuiLib {

namespace {

// Offers a window's icon to the desktop over two routes and posts clicks back as the window's
// callback message. CreateTrayIcon fills a StatusItem under its lock, then starts it or has it
// announce the change, and also gives the picture to the backend with a test of whether the item
// is registered. The item's own thread exports the object, owns a bus name, watches for the
// watcher and answers the host from the locked data. The registered flag and g_onDesktop follow
// the watcher as it comes and goes, and DesktopHasTray reads that count.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";

// Must agree with OnMethod and OnProperty: GDBus checks a caller's arguments against these
// signatures before it calls OnMethod, and the property types name what OnProperty has to return.
const char* const kItemXml =
    "<node><interface name='org.kde.StatusNotifierItem'>"
    "<property name='Category' type='s' access='read'/>"
    "<property name='Id' type='s' access='read'/>"
    "<property name='Title' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='WindowId' type='i' access='read'/>"
    "<property name='IconName' type='s' access='read'/>"
    "<property name='IconPixmap' type='a(iiay)' access='read'/>"
    "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "<property name='ItemIsMenu' type='b' access='read'/>"
    "<method name='Activate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>"
    "<method name='SecondaryActivate'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='ContextMenu'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>"
    "<method name='Scroll'><arg name='delta' type='i' direction='in'/>"
    "<arg name='orientation' type='s' direction='in'/></method>"
    "<signal name='NewIcon'/><signal name='NewToolTip'/><signal name='NewTitle'/>"
    "</interface></node>";

// Counts icons marked as shown, including those only recorded.
std::atomic<int> g_shown{0};
// Counts items a watcher has accepted. The items' threads change it while others read it, hence
// the atomic.
std::atomic<int> g_onDesktop{0};
// Starts at 1 because key 0 asks the backend about any icon.
std::atomic<int> g_nextKey{1};

}  // namespace

// One StatusNotifierItem on the session bus, served by a thread of its own
// (its GLib main context), so the UI thread never waits for the bus and the
// host's calls arrive whatever the UI thread does. Clicks are posted.
struct CTrayIcon::StatusItem {
  // Guards the fields from hwnd to the pixmap size, which CreateTrayIcon writes and the item's
  // thread reads. It is not recursive, so Pixmaps and Title must be called without it.
  std::mutex lock;
  HWND hwnd = nullptr;
  UINT message = 0;
  UINT id = 0;
  std::string title;
  std::vector<uint8_t> pixmap;  // ARGB32, network byte order
  int pixmapWidth = 0, pixmapHeight = 0;
  // Changed through exchange, whose old value tells whether g_onDesktop has to move; each item
  // thus counts at most once.
  std::atomic<bool> registered{false};

  // Start sets these three before the thread exists and Stop frees them after the join, so the
  // thread uses them without the lock.
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* connection = nullptr;
  guint objectId = 0, ownerId = 0, watchId = 0;
  std::string busName;
  std::thread thread;

  // The thread and its callbacks hold a raw pointer to this object, so they must end before the
  // members go.
  ~StatusItem() { Stop(); }

  // Starts the thread and connects; false when there is no session bus.
  bool Start() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Without an address GLib would try to launch a bus; we do not.
    if (address == nullptr || *address == '\0') return false;
    GError* error = nullptr;
    // A private connection, not GLib's shared one, so Stop can close it without cutting off other
    // users of the bus in the process.
    connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection == nullptr) {
      KITLOG(std::string("tray: no session bus: ") + (error ? error->message : ""));
      if (error) g_error_free(error);
      return false;
    }
    // With this set, GLib would raise SIGTERM in the process when the bus goes away.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    context = g_main_context_new();
    loop = g_main_loop_new(context, FALSE);
    std::mutex ready;
    std::condition_variable started;
    bool up = false;
    thread = std::thread([this, &ready, &started, &up] {
      // Must come before Export: GLib delivers the callbacks of the object, the name watch and the
      // async calls to the context that is the thread's default when they are set up.
      g_main_context_push_thread_default(context);
      Export();
      {
        // Notified under the lock: the starter may return (and its condition
        // variable go) as soon as it sees the flag.
        std::lock_guard<std::mutex> guard(ready);
        up = true;
        started.notify_one();
      }
      g_main_loop_run(loop);
      Unexport();
      // Let the bus deliver the release before the thread ends.
      while (g_main_context_iteration(context, FALSE)) {
      }
      g_main_context_pop_thread_default(context);
    });
    std::unique_lock<std::mutex> wait(ready);
    // The predicate covers a thread that was up before the wait began as well as spurious wakeups.
    // True from Start means exported, not yet accepted by a watcher.
    started.wait(wait, [&] { return up; });
    return true;
  }

  void Stop() {
    // Makes Stop do nothing after a failed Start or an earlier Stop. It must not run on the item's
    // own thread, which would then join itself.
    if (!thread.joinable()) return;
    // Queued rather than called directly: the thread reports itself up before g_main_loop_run, and
    // a quit that came before the run would be lost.
    g_main_context_invoke(
        context,
        [](gpointer data) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(data));
          return G_SOURCE_REMOVE;
        },
        loop);
    thread.join();
    if (connection) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
      connection = nullptr;
    }
    g_main_loop_unref(loop);
    g_main_context_unref(context);
    loop = nullptr;
    context = nullptr;
    // Takes back this item's count if a watcher still held it at the end.
    if (registered.exchange(false)) --g_onDesktop;
  }

  // Runs `fn` on the item's thread.
  void Invoke(std::function<void()> fn) {
    // There is no context before Start or after Stop, and the function is dropped.
    if (context == nullptr) return;
    // The call may run after Invoke has returned, so the function lives on the heap; the destroy
    // callback frees it whether or not it ran.
    auto* heap = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  void Post(UINT mouse, int x, int y, bool atPoint) {
    // Keeps window, message and id from the same update. The message is posted, so the bus thread
    // does not wait for the window's handler.
    std::lock_guard<std::mutex> guard(lock);
    if (atPoint) SetCursorHint(POINT{x, y});
    PostMessage(hwnd, message, id, static_cast<LPARAM>(mouse));
  }

  void EmitChanged() {
    // No object is exported, so there is nobody to tell. The signals carry no data; a host reads
    // the properties again through OnProperty.
    if (objectId == 0) return;
    g_dbus_connection_emit_signal(connection, nullptr, kItemPath, "org.kde.StatusNotifierItem", "NewIcon", nullptr,
                                  nullptr);
    g_dbus_connection_emit_signal(connection, nullptr, kItemPath, "org.kde.StatusNotifierItem", "NewToolTip", nullptr,
                                  nullptr);
  }

  GVariant* Pixmaps() {
    std::lock_guard<std::mutex> guard(lock);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    if (!pixmap.empty()) {
      // Copies the bytes, so the variant stays valid after the lock is released and the UI thread
      // replaces the pixmap. Without a picture the array is returned empty.
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.data(), pixmap.size(), 1);
      g_variant_builder_add(&builder, "(ii@ay)", pixmapWidth, pixmapHeight, bytes);
    }
    return g_variant_builder_end(&builder);
  }

  std::string Title() {
    std::lock_guard<std::mutex> guard(lock);
    return title;
  }

  static void OnMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StatusItem*>(data);
    const std::string name = method;
    gint32 x = 0, y = 0;
    // These three take two integers. Scroll takes an integer and a string, so its parameters must
    // not be read with this format.
    if (name == "Activate" || name == "SecondaryActivate" || name == "ContextMenu")
      g_variant_get(parameters, "(ii)", &x, &y);
    if (name == "Activate")
      self->Post(WM_LBUTTONUP, x, y, false);
    else if (name == "ContextMenu")
      self->Post(WM_RBUTTONUP, x, y, true);
    // Calls that post nothing, such as Scroll, are answered too; otherwise the host would wait for
    // its timeout.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* OnProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                              GError**, gpointer data) {
    auto* self = static_cast<StatusItem*>(data);
    const std::string name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id" || name == "Title") return g_variant_new_string(self->Title().c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconName") return g_variant_new_string("");
    if (name == "IconPixmap") return self->Pixmaps();
    // Tells the host that the item has an activation of its own, so a click can arrive as
    // Activate.
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "ToolTip") {
      // The @ takes the array already built. Pixmaps and Title each take the lock in turn, so it
      // must not be held here.
      return g_variant_new("(s@a(iiay)ss)", "", self->Pixmaps(), self->Title().c_str(), "");
    }
    return nullptr;
  }

  void Register() {
    // Asynchronous with a limit of 5000 ms; the answer comes back on the item's thread, which goes
    // on serving the host meanwhile.
    g_dbus_connection_call(
        connection, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", busName.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* self = static_cast<StatusItem*>(data);
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (reply) {
            g_variant_unref(reply);
            // A repeated registration finds the flag already set and is not counted twice.
            if (!self->registered.exchange(true)) ++g_onDesktop;
          } else {
            // The item stays exported after a refusal and tries again when a watcher next appears.
            KITLOG(std::string("tray: registration refused: ") + (error ? error->message : ""));
            if (error) g_error_free(error);
          }
        },
        this);
  }

  void Export() {
    static const GDBusInterfaceVTable vtable = {OnMethod, OnProperty, nullptr, {}};
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    // The order matters: object, then name, then watch. The watch can lead straight to Register,
    // and a host told of the name will call the object at once.
    objectId =
        g_dbus_connection_register_object(connection, kItemPath, node->interfaces[0], &vtable, this, nullptr, nullptr);
    // The registration holds its own reference to the interface description.
    g_dbus_node_info_unref(node);
    static std::atomic<int> serial{0};
    // The serial separates several icons of one process: the second item of process 4321 ends in
    // -4321-2.
    busName = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    ownerId = g_bus_own_name_on_connection(connection, busName.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                           nullptr, nullptr);
    // Registers now if a watcher runs, and again each time one starts.
    watchId = g_bus_watch_name_on_connection(
        connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer data) { static_cast<StatusItem*>(data)->Register(); },
        [](GDBusConnection*, const gchar*, gpointer data) {
          auto* self = static_cast<StatusItem*>(data);
          // The icon's host is gone, so the test given to the backend turns true again and XEmbed
          // may take over.
          if (self->registered.exchange(false)) --g_onDesktop;
        },
        this, nullptr);
  }

  void Unexport() {
    // The watch goes first, so no new registration starts for a name about to be released. The
    // cleared ids also make EmitChanged do nothing.
    if (watchId) g_bus_unwatch_name(watchId);
    if (ownerId) g_bus_unown_name(ownerId);
    if (objectId) g_dbus_connection_unregister_object(connection, objectId);
    watchId = ownerId = objectId = 0;
  }
};

CTrayIcon::CTrayIcon() : m_key(g_nextKey++) {}

CTrayIcon::~CTrayIcon() { DeleteTrayIcon(); }

void CTrayIcon::CreateTrayIcon(HWND hwnd, int iconId, const std::wstring& tooltip, UINT message) {
  m_hwnd = hwnd;
  m_iconId = iconId;
  m_tooltip = tooltip;
  m_message = message;
  // Only the first call counts; later ones update the same icon.
  if (!m_shown) ++g_shown;
  m_shown = true;
  // Without a desktop, or on another thread, only the record above is kept.
  if (!IsUiThread() || GetBackend().IsHeadless()) return;

  cairo_surface_t* icon = CPaintManagerUI::GetImage(L"img/icon_" + std::to_wstring(iconId) + L".png");
  cairo_surface_t* argb = nullptr;
  if (icon != nullptr) {
    // Straight ARGB32 whatever the picture's format.
    const int width = cairo_image_surface_get_width(icon), height = cairo_image_surface_get_height(icon);
    argb = CreateImageSurface(CAIRO_FORMAT_ARGB32, width, height);
    if (argb != nullptr) {
      cairo_t* cr = cairo_create(argb);
      cairo_set_source_surface(cr, icon, 0, 0);
      cairo_paint(cr);
      cairo_destroy(cr);
      cairo_surface_flush(argb);
    }
    cairo_surface_destroy(icon);
  }

  // The item's data is in place before it goes on the bus: a host reads it
  // as soon as the item registers.
  std::shared_ptr<StatusItem> item = m_item ? m_item : std::make_shared<StatusItem>();
  {
    std::lock_guard<std::mutex> guard(item->lock);
    item->hwnd = hwnd;
    item->message = message;
    item->id = static_cast<UINT>(iconId);
    item->title = KitToUtf8(tooltip);
    item->pixmap.clear();
    if (argb != nullptr) {
      item->pixmapWidth = cairo_image_surface_get_width(argb);
      item->pixmapHeight = cairo_image_surface_get_height(argb);
      // Rows can be padded, so the loop steps by the stride and not by width times four.
      const int stride = cairo_image_surface_get_stride(argb);
      const unsigned char* data = cairo_image_surface_get_data(argb);
      for (int y = 0; y < item->pixmapHeight; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
        for (int x = 0; x < item->pixmapWidth; ++x) {
          // The host wants straight alpha; cairo keeps it premultiplied.
          uint32_t p = row[x];
          const uint32_t a = p >> 24;
          uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
          // Undoes the premultiplication: alpha 128 with stored red 64 gives 64 * 255 / 128 = 127.
          // Alpha 0 is left out to avoid dividing by zero, and 255 needs no change.
          if (a != 0 && a != 255) r = r * 255 / a, g = g * 255 / a, b = b * 255 / a;
          // Pushing alpha, red, green, blue one by one gives network byte order on any machine.
          for (uint32_t byte : {a, r, g, b}) item->pixmap.push_back(static_cast<uint8_t>(byte));
        }
      }
    }
  }
  if (m_item) {
    StatusItem* raw = m_item.get();
    // A raw pointer is enough because the item's destructor joins this thread. A shared one could
    // become the last owner here and make the thread join itself.
    m_item->Invoke([raw] { raw->EmitChanged(); });
  } else if (item->Start()) {
    // Kept only when the bus was reached, so a later CreateTrayIcon tries again with a new item.
    m_item = item;
  }

  // XEmbed as well, docked only while no StatusNotifierItem host holds the icon.
  std::weak_ptr<StatusItem> weak = m_item;
  // The weak pointer keeps the backend from holding the item alive. With no item, or one not
  // registered, the test gives true and XEmbed is wanted.
  GetBackend().AddTrayIcon(m_key, hwnd, message, static_cast<UINT>(iconId), argb, [weak] {
    auto item = weak.lock();
    return !item || !item->registered.load();
  });
  if (argb != nullptr) cairo_surface_destroy(argb);
}

void CTrayIcon::DeleteTrayIcon() {
  // The flag keeps a second call, such as the destructor's, from lowering the count again.
  if (m_shown) --g_shown;
  m_shown = false;
  if (IsUiThread() && !GetBackend().IsHeadless()) {
    GetBackend().RemoveTrayIcon(m_key);
  }
  // Dropping the last reference stops and joins the item's thread, which takes the name off the
  // bus.
  m_item.reset();
}

bool CTrayIcon::DesktopHasTray() {
  // The D-Bus count can be read on any thread; the XEmbed answer below is given only on the UI
  // thread.
  if (g_onDesktop.load() > 0) return true;
  // XEmbed docking is seen by the UI thread's backend (key 0: any icon).
  return IsUiThread() && GetBackend().TrayIconDocked(0);
}

int CTrayIcon::ShownCount() { return g_shown.load(); }

}  // namespace DuiLib
