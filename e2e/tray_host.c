/*
 * A status-notifier watcher with a host registered, as a desktop with a tray has one, on the
 * session bus: it takes the items' registrations and answers IsStatusNotifierHostRegistered.
 * Prints "ready" once it holds its name; ends when its standard input closes.
 * Build: gcc -o tray_host tray_host.c $(pkg-config --cflags --libs gio-2.0)
 */
#include <gio/gio.h>
#include <unistd.h>
#include <stdio.h>

/* GDBus dispatches by this description: on_call gets calls of the methods named here and on_get
   reads of the properties, so a name changed here must change in on_get too. */
static const char* xml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg name='service' type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

static GMainLoop* loop;
static GDBusNodeInfo* info;

static void on_call(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* iface,
                    const gchar* method, GVariant* params, GDBusMethodInvocation* call, gpointer data) {
  /* Both methods share this empty reply, since neither returns a value. Without it a caller would
     wait until its call times out. The service name in the parameters is not kept. */
  g_dbus_method_invocation_return_value(call, NULL);
}

static GVariant* on_get(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* iface,
                        const gchar* name, GError** error, gpointer data) {
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  /* What remains is RegisteredStatusNotifierItems, answered as an empty string array, even after
     items have registered. */
  return g_variant_new_strv(NULL, 0);
}

/* The setter is NULL because every property is declared read-only. */
static const GDBusInterfaceVTable vtable = {on_call, on_get, NULL, {0}};

static void on_bus(GDBusConnection* bus, const gchar* name, gpointer data) {
  /* GDBus calls this once connected but before it asks for the name, so the object is already
     there when on_name prints "ready". */
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, NULL, NULL, NULL);
}
static void on_name(GDBusConnection* bus, const gchar* name, gpointer data) {
  printf("ready\n");
  fflush(stdout);
}
static void on_lost(GDBusConnection* bus, const gchar* name, gpointer data) {
  fprintf(stderr, "the watcher's name is taken\n");
  g_main_loop_quit(loop);
}
static gboolean on_stdin(GIOChannel* ch, GIOCondition cond, gpointer data) {
  char buf[256];
  /* Reading drains the input, otherwise the watch would fire again for the same bytes. Zero is end
     of file and a negative result an error; both end the program. */
  if (read(0, buf, sizeof buf) <= 0) {
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

int main(void) {
  info = g_dbus_node_info_new_for_xml(xml, NULL);
  loop = g_main_loop_new(NULL, FALSE);
  /* This returns at once and the callbacks come from the running loop; info and loop are set first
     because on_bus and on_lost use them. */
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                 on_lost, NULL, NULL);
  /* A closed pipe may report only a hang-up, without readable data, so G_IO_HUP is watched too. */
  g_io_add_watch(g_io_channel_unix_new(0), G_IO_IN | G_IO_HUP | G_IO_ERR, on_stdin, NULL);
  g_main_loop_run(loop);
  return 0;
}
