// The tray as a desktop's status-notifier host sees it: a watcher of the test's own on a
// private session bus, the real program registering its item there, and the host reading the
// item, reading its menu over dbusmenu and clicking rows.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bus_service.hpp"
#include "invoke_process.hpp"
#include "private_bus.hpp"
#include "temp_folder.hpp"
#include "test_paths.hpp"
#include "tray.hpp"
#include "x_windows.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

struct Item {
  std::string bus_name;
  std::string path;
};

// The least a watcher does for a host: it takes registrations and says a host is there. It
// also counts the menus' LayoutUpdated signals, as the host listens for them.
class Watcher : public test_bus::BusService {
 public:
  // `host_registered`: what IsStatusNotifierHostRegistered answers.
  Watcher(std::string address, bool host_registered)
      : BusService(std::move(address), "org.kde.StatusNotifierWatcher"), host_registered_(host_registered) {
    start();
  }
  ~Watcher() override { stop(); }

  std::optional<Item> wait_item(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, limit, [&] { return !items_.empty(); })) return std::nullopt;
    return items_.front();
  }
  int layout_updates() {
    std::lock_guard lock(mu_);
    return layout_updates_;
  }
  int new_icons() {
    std::lock_guard lock(mu_);
    return new_icons_;
  }
  bool wait_layout_update_after(int seen, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return layout_updates_ > seen; });
  }

 private:
  bool attach(GDBusConnection* bus) override {
    info_ = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    if (!info_) return false;
    static const GDBusInterfaceVTable vtable = {&Watcher::on_call, &Watcher::on_get_property, nullptr, {}};
    reg_ = g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info_->interfaces[0], &vtable, this, nullptr, nullptr);
    sub_ = g_dbus_connection_signal_subscribe(bus, nullptr, "com.canonical.dbusmenu", "LayoutUpdated", nullptr, nullptr,
                                              G_DBUS_SIGNAL_FLAGS_NONE, &Watcher::on_layout_updated, this, nullptr);
    icon_sub_ = g_dbus_connection_signal_subscribe(bus, nullptr, "org.kde.StatusNotifierItem", "NewIcon", nullptr, nullptr,
                                                   G_DBUS_SIGNAL_FLAGS_NONE, &Watcher::on_new_icon, this, nullptr);
    return reg_ != 0;
  }
  void detach(GDBusConnection* bus) override {
    if (sub_) g_dbus_connection_signal_unsubscribe(bus, sub_);
    if (icon_sub_) g_dbus_connection_signal_unsubscribe(bus, icon_sub_);
    if (reg_) g_dbus_connection_unregister_object(bus, reg_);
    if (info_) g_dbus_node_info_unref(info_);
  }

  static void on_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* call, gpointer data) {
    auto* self = static_cast<Watcher*>(data);
    if (std::string(method) == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      g_variant_get(params, "(&s)", &service);
      // An item names its object path (AppIndicator) or its bus name (the default path then).
      Item item = service[0] == '/' ? Item{sender, service} : Item{service, "/StatusNotifierItem"};
      std::string full = item.bus_name + item.path;
      {
        std::lock_guard lock(self->mu_);
        self->items_.push_back(item);
        self->cv_.notify_all();
      }
      g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                    "StatusNotifierItemRegistered", g_variant_new("(s)", full.c_str()), nullptr);
    }
    g_dbus_method_invocation_return_value(call, nullptr);
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                                   gpointer data) {
    auto* self = static_cast<Watcher*>(data);
    std::string prop = name;
    if (prop == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(self->host_registered_);
    if (prop == "ProtocolVersion") return g_variant_new_int32(0);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    std::lock_guard lock(self->mu_);
    for (const auto& i : self->items_) g_variant_builder_add(&b, "s", (i.bus_name + i.path).c_str());
    return g_variant_builder_end(&b);
  }

  static void on_layout_updated(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                                gpointer data) {
    auto* self = static_cast<Watcher*>(data);
    std::lock_guard lock(self->mu_);
    ++self->layout_updates_;
    self->cv_.notify_all();
  }

  static void on_new_icon(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
    auto* self = static_cast<Watcher*>(data);
    std::lock_guard lock(self->mu_);
    ++self->new_icons_;
  }

  bool host_registered_;
  GDBusNodeInfo* info_ = nullptr;
  guint reg_ = 0, sub_ = 0, icon_sub_ = 0;
  std::vector<Item> items_;
  int layout_updates_ = 0;
  int new_icons_ = 0;
};

// In a child before exec: the program's folders under root, the private bus, the test display.
void program_env(const fs::path& root, const std::string& bus_address) {
  invoke_test::point_folders_at(root);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_address.c_str(), 1);
  ::setenv("GDK_BACKEND", "x11", 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
}

// The real program in its window, on the private bus, in a folder of its own; killed if the
// test ends while it still runs.
class Program {
 public:
  Program(const TempFolder& root, const std::string& bus_address) : root_(root.path()) {
    invoke_test::make_folders(root_);
    pid_ = ::fork();
    if (pid_ == 0) {
      int out = ::open((root_ / "out.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
      program_env(root_, bus_address);
      if (::chdir((root_ / "home").c_str()) != 0) ::_exit(126);
      ::execl(QUILLORY_BIN, QUILLORY_BIN, static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // The exit status, or -1 while the program still runs after `limit`.
  int wait_exit(std::chrono::milliseconds limit) {
    int status = 0, code = -1;
    wait_until(
        [&] {
          if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
          code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          pid_ = -1;
          return true;
        },
        limit);
    return code;
  }
  bool running() {
    if (pid_ <= 0) return false;
    if (::waitpid(pid_, nullptr, WNOHANG) == 0) return true;
    pid_ = -1;  // reaped: never signal the number again
    return false;
  }
  std::string output() const {
    return read_text(root_ / "out.log") + read_text(root_ / "data/com.vantor.quillory/logs/Quillory.log");
  }

 private:
  fs::path root_;
  pid_t pid_ = -1;
};

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// The program started by WebKitWebDriver with automation on, so that the test can run script in
// its page as the frontend does. The program is the driver's child.
class DrivenProgram {
 public:
  DrivenProgram(const TempFolder& root, const std::string& bus_address, const std::vector<std::string>& args = {})
      : root_(root.path()) {
    invoke_test::make_folders(root_);
    port_ = free_port();
    pid_ = ::fork();
    if (pid_ == 0) {
      int out = ::open((root_ / "driver.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
      program_env(root_, bus_address);
      ::setenv("QUILLORY_AUTOMATION", "1", 1);
      if (::chdir((root_ / "home").c_str()) != 0) ::_exit(126);
      std::string port_arg = "--port=" + std::to_string(port_);
      ::execlp("WebKitWebDriver", "WebKitWebDriver", port_arg.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (!wait_until([&] { return !request("GET", "/status").is_null(); }, 10s)) return;
    shell::Json caps = {{"capabilities",
                         {{"alwaysMatch",
                           {{"browserName", "Quillory"},
                            {"webkitgtk:browserOptions", {{"binary", QUILLORY_BIN}, {"args", args}}}}}}}};
    auto r = request("POST", "/session", &caps);
    if (r.contains("value") && r["value"].contains("sessionId")) session_ = r["value"]["sessionId"];
  }
  ~DrivenProgram() {
    if (!session_.empty()) (void)request("DELETE", "/session/" + session_);
    // What is left of the program ends with the driver.
    for (pid_t child : children()) ::kill(child, SIGKILL);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return !session_.empty(); }
  std::string output() const {
    return read_text(root_ / "driver.log") + read_text(root_ / "data/com.vantor.quillory/logs/Quillory.log");
  }

  // Runs script in the page (the WebDriver way: `arguments`, and for `async` a callback last);
  // answers the script's value, or null.
  shell::Json run(const std::string& script, const shell::Json& args = shell::Json::array(), bool async = false) {
    shell::Json body = {{"script", script}, {"args", args}};
    auto r = request("POST", "/session/" + session_ + (async ? "/execute/async" : "/execute/sync"), &body);
    return r.contains("value") ? r["value"] : shell::Json();
  }

  // Points the session at the newest window, as after window `main` was built again; answers
  // whether one was there.
  bool follow_newest_window() {
    auto r = request("GET", "/session/" + session_ + "/window/handles");
    if (!r.contains("value") || !r["value"].is_array() || r["value"].empty()) return false;
    shell::Json body = {{"handle", r["value"].back()}};
    auto s = request("POST", "/session/" + session_ + "/window", &body);
    return s.contains("value") && s["value"].is_null();
  }

  // Runs script until it answers `want` or the time is up; answers the last value.
  shell::Json run_until(const std::string& script, const shell::Json& want, std::chrono::milliseconds limit) {
    shell::Json got;
    wait_until([&] { return (got = run(script)) == want; }, limit);
    return got;
  }

  // The program's process: the driver's child.
  std::vector<pid_t> children() const {
    std::vector<pid_t> out;
    std::string text = read_text("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find(' ', at);
      if (end == std::string::npos) end = text.size();
      if (end > at) out.push_back(static_cast<pid_t>(std::stol(text.substr(at, end - at))));
      at = end + 1;
    }
    return out;
  }

 private:
  static int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
    ::close(fd);
    return port;
  }

  shell::Json request(const char* method, const std::string& path, const shell::Json* body = nullptr) {
    CURL* c = curl_easy_init();
    if (!c) return {};
    std::string url = "http://127.0.0.1:" + std::to_string(port_) + path, text, reply;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method);
    if (body) {
      text = body->dump();
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, text.c_str());
      curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    }
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
    CURLcode rc = curl_easy_perform(c);
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
    return rc == CURLE_OK ? shell::Json::parse(reply, nullptr, false) : shell::Json();
  }

  fs::path root_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string session_;
};

void put_settings(const TempFolder& root, const std::string& json) {
  fs::create_directories(root / "config/com.vantor.quillory");
  write_text(root / "config/com.vantor.quillory/settings.json", json);
}

// One call to the item's side, as the host makes it; null with the error in `why` on failure.
VariantPtr call(GDBusConnection* bus, const Item& to, const std::string& path, const char* iface, const char* method,
                GVariant* params, const char* reply_type, std::string* why) {
  GError* err = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus, to.bus_name.c_str(), path.c_str(), iface, method, params,
                                            reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE, 3000,
                                            nullptr, &err);
  if (err) {
    if (why) *why = err->message;
    g_error_free(err);
  }
  return VariantPtr(r);
}

// The item's properties, as (name, value) in a{sv}.
VariantPtr item_properties(GDBusConnection* bus, const Item& item, std::string* why) {
  auto r = call(bus, item, item.path, "org.freedesktop.DBus.Properties", "GetAll",
                g_variant_new("(s)", "org.kde.StatusNotifierItem"), "(a{sv})", why);
  return r ? VariantPtr(g_variant_get_child_value(r.get(), 0)) : nullptr;
}

std::string string_prop(GVariant* props, const char* name) {
  const gchar* s = nullptr;
  if (g_variant_lookup(props, name, "&s", &s) || g_variant_lookup(props, name, "&o", &s)) return s;
  return {};
}

// A dbusmenu label as the host shows it: "__" is a "_", a lone "_" marks the mnemonic.
std::string shown_label(const std::string& wire) {
  std::string out;
  for (size_t i = 0; i < wire.size(); ++i) {
    if (wire[i] != '_') out += wire[i];
    else if (i + 1 < wire.size() && wire[i + 1] == '_') out += '_', ++i;
  }
  return out;
}

// The host's menu, rendered as the model tests render the program's: "label" per line, "-"
// before a disabled one, "--" for a separator, " >" after a submenu, children indented. Ids
// are the host's numbers, kept aside by label for clicking.
struct HostMenu {
  std::string text;
  std::vector<std::pair<std::string, int>> ids;
  // "submenu > row" for the rows of submenus.
  std::vector<std::pair<std::string, int>> nested;
  int id_of(const std::string& label) const {
    for (const auto& [l, id] : ids)
      if (l == label) return id;
    return -1;
  }
  int id_in(const std::string& parent, const std::string& label) const {
    for (const auto& [l, id] : nested)
      if (l == parent + " > " + label) return id;
    return -1;
  }
};

void render_host(GVariant* node, int depth, HostMenu& menu, const std::string& parent = {}) {
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* kids = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &id, &props, &kids);
  if (depth >= 0) {
    gboolean visible = TRUE, enabled = TRUE;
    g_variant_lookup(props, "visible", "b", &visible);
    g_variant_lookup(props, "enabled", "b", &enabled);
    if (visible) {
      menu.text += std::string(depth * 2, ' ');
      if (string_prop(props, "type") == "separator") {
        menu.text += "--\n";
      } else {
        std::string label = shown_label(string_prop(props, "label"));
        menu.text += (enabled ? "" : "-") + label + (string_prop(props, "children-display") == "submenu" ? " >" : "") + "\n";
        menu.ids.emplace_back(label, id);
        if (!parent.empty()) menu.nested.emplace_back(parent + " > " + label, id);
      }
    }
  }
  std::string here = depth >= 0 ? shown_label(string_prop(props, "label")) : std::string();
  for (gsize i = 0; i < g_variant_n_children(kids); ++i) {
    GVariant* boxed = g_variant_get_child_value(kids, i);
    GVariant* child = g_variant_get_variant(boxed);
    render_host(child, depth + 1, menu, here);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(props);
  g_variant_unref(kids);
}

void render_model(const std::vector<TrayMenuItem>& items, int depth, std::string& out) {
  for (const auto& i : items) {
    out += std::string(depth * 2, ' ');
    if (i.kind == TrayMenuItem::Kind::Separator) {
      out += "--\n";
      continue;
    }
    out += (i.enabled ? "" : "-") + i.label + (i.kind == TrayMenuItem::Kind::Submenu ? " >" : "") + "\n";
    render_model(i.children, depth + 1, out);
  }
}

std::string model_text(std::string_view lang, const TrayMenuState& state = {}) {
  std::string out;
  render_model(build_tray_menu_model(tray_menu_labels(lang), state), 0, out);
  return out;
}

// Everything a test needs: the bus, the watcher, the program and its registered item.
class TrayHost : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (make test-native provides one)";
    bus_ = std::make_unique<test_bus::PrivateBus>(root_.path());
    ASSERT_FALSE(bus_->address().empty()) << "dbus-daemon did not start";
  }

  // The watcher comes onto the bus.
  void watch(bool host_registered = true) {
    watcher_ = std::make_unique<Watcher>(bus_->address(), host_registered);
    ASSERT_TRUE(watcher_->ready()) << "the watcher name could not be owned";
  }

  // Starts the program and waits for its item to register with the watcher.
  void start(const std::string& settings_json) {
    if (!watcher_) watch();
    put_settings(root_, settings_json);
    program_ = std::make_unique<Program>(root_, bus_->address());
    auto item = watcher_->wait_item(8s);
    ASSERT_TRUE(item) << "the tray item never registered\n" << program_->output();
    item_ = *item;
  }

  // The same with the program under WebKitWebDriver, its page booted.
  void start_driven(const std::string& settings_json, const std::vector<std::string>& args = {}) {
    if (!watcher_) watch();
    put_settings(root_, settings_json);
    driven_ = std::make_unique<DrivenProgram>(root_, bus_->address(), args);
    ASSERT_TRUE(driven_->started()) << "no WebDriver session\n" << driven_->output();
    auto item = watcher_->wait_item(8s);
    ASSERT_TRUE(item) << "the tray item never registered\n" << driven_->output();
    item_ = *item;
    ASSERT_EQ(driven_->run_until("return typeof window.__QUILLORY__ === 'object' && document.readyState === 'complete'",
                                 true, 15s),
              true)
        << "the page did not boot\n" << driven_->output();
    // The page's start-up sends the tray its own homes; a test's menu goes after that one.
    ASSERT_EQ(driven_->run_until("return performance.getEntriesByName('ql:content-visible').length > 0", true, 15s),
              true)
        << "the page's start-up did not settle\n" << driven_->output();
  }

  std::string menu_path() {
    std::string why;
    auto props = item_properties(watcher_->bus(), item_, &why);
    return props ? string_prop(props.get(), "Menu") : std::string();
  }

  HostMenu layout() {
    HostMenu menu;
    std::string why;
    auto r = call(watcher_->bus(), item_, menu_path(), "com.canonical.dbusmenu", "GetLayout",
                  g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))", &why);
    if (!r) {
      ADD_FAILURE() << "GetLayout failed: " << why;
      return menu;
    }
    VariantPtr root(g_variant_get_child_value(r.get(), 1));
    render_host(root.get(), -1, menu);
    return menu;
  }

  // A click on the row labelled `label`, as the host sends it; with `parent`, the row of that submenu.
  // A menu the page replaced between the read and the click has new ids: as a host does on
  // LayoutUpdated, the layout is read again and the row clicked anew.
  void click(const std::string& label, const std::string& parent = {}) {
    std::string why;
    bool clicked = wait_until(
        [&] {
          HostMenu menu = layout();
          int id = parent.empty() ? menu.id_of(label) : menu.id_in(parent, label);
          if (id < 0) {
            why = "no row labelled " + label + " under " + parent + "\n" + menu.text;
            return false;
          }
          return static_cast<bool>(call(watcher_->bus(), item_, menu_path(), "com.canonical.dbusmenu", "Event",
                                        g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr,
                                        &why));
        },
        5s);
    ASSERT_TRUE(clicked) << "Event failed: " << why;
  }

  // The host's middle click on the icon.
  void middle_click() {
    std::string why;
    ASSERT_TRUE(call(watcher_->bus(), item_, item_.path, "org.kde.StatusNotifierItem", "SecondaryActivate",
                     g_variant_new("(ii)", 0, 0), nullptr, &why))
        << why;
  }

  // The mapped window `main` of the program (its title), waited for; 0 when none shows.
  unsigned long shown_window(std::chrono::milliseconds limit) { return shown_window_of(program_->pid(), limit); }
  unsigned long shown_window_of(pid_t pid, std::chrono::milliseconds limit) {
    unsigned long w = 0;
    wait_until(
        [&] {
          auto list = screen_.shown_windows_of(pid, "Quillory");
          return !list.empty() && (w = list.front());
        },
        limit);
    return w;
  }

  // Closes window `main` with the title bar's message, waits until it is gone and checks that
  // it stays gone by itself; answers the closed window.
  unsigned long close_main_window() { return close_main_window_of(program_->pid()); }
  unsigned long close_main_window_of(pid_t pid) {
    unsigned long w = shown_window_of(pid, 15s);
    EXPECT_NE(w, 0u) << "window main never showed";
    if (!w || !screen_.request_close(w)) return 0;
    auto gone = [&] { return screen_.shown_windows_of(pid, "Quillory").empty(); };
    EXPECT_TRUE(wait_until(gone, 10s)) << "window main stayed open";
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(gone()) << "window main came back by itself";
    return w;
  }

  TempFolder root_;
  x_windows::Screen screen_;
  std::unique_ptr<test_bus::PrivateBus> bus_;
  std::unique_ptr<Watcher> watcher_;
  std::unique_ptr<Program> program_;
  std::unique_ptr<DrivenProgram> driven_;
  Item item_;
};

TEST_F(TrayHost, TheItemShowsItsTitleStatusAndTheNormalImageTheProgramShips) {
  start(R"({"language":"en"})");
  std::string why;
  auto props = item_properties(watcher_->bus(), item_, &why);
  ASSERT_TRUE(props) << why;
  EXPECT_EQ(string_prop(props.get(), "Id"), kTrayId);
  EXPECT_EQ(string_prop(props.get(), "Title"), "Quillory");
  EXPECT_EQ(string_prop(props.get(), "Status"), "Active");
  std::string name = string_prop(props.get(), "IconName");
  std::string theme_path = string_prop(props.get(), "IconThemePath");
  ASSERT_FALSE(name.empty());
  ASSERT_FALSE(theme_path.empty());
  fs::path file = fs::path(theme_path) / (name + ".png");
  ASSERT_TRUE(fs::is_regular_file(file)) << file;
  std::string bytes = read_text(file);
  const auto& normal = tray_icon_png(false);
  EXPECT_EQ(bytes, std::string(normal.begin(), normal.end())) << file << " is not the normal image";
  EXPECT_EQ(program_->output().find("no tray host"), std::string::npos) << program_->output();
}

TEST_F(TrayHost, TheStartUpMenuReadsAsTheModelInEnglish) {
  start(R"({"language":"en"})");
  HostMenu menu = layout();
  EXPECT_EQ(menu.text, model_text("en"));
  EXPECT_GE(menu.id_of("Open Quillory"), 0) << menu.text;
}

TEST_F(TrayHost, TheStartUpMenuReadsAsTheModelInJapanese) {
  start(R"({"language":"ja"})");
  HostMenu menu = layout();
  EXPECT_EQ(menu.text, model_text("ja"));
  EXPECT_GE(menu.id_of("Quillory を終了"), 0) << menu.text;
}

TEST_F(TrayHost, QuitEndsTheProgramWithStatusZero) {
  start(R"({"language":"en"})");
  click("Quit Quillory");
  EXPECT_EQ(program_->wait_exit(10s), 0) << program_->output();
}

constexpr const char* kNoHostWarning = "no tray host on this desktop: the tray icon is not shown, the program runs on";

// A desktop without a tray (stock GNOME, a panel that starts late) is normal: a warning, the
// window, and the item on the watcher once one comes.
TEST_F(TrayHost, WithoutAWatcherTheProgramWarnsRunsOnAndRegistersWhenOneComes) {
  put_settings(root_, R"({"language":"en"})");
  program_ = std::make_unique<Program>(root_, bus_->address());
  EXPECT_NE(shown_window(15s), 0u) << program_->output();
  EXPECT_TRUE(wait_until([&] { return program_->output().find(kNoHostWarning) != std::string::npos; }, 5s))
      << program_->output();
  ASSERT_TRUE(program_->running());

  watch();
  auto item = watcher_->wait_item(8s);
  ASSERT_TRUE(item) << "the item did not register with the late watcher\n" << program_->output();
  item_ = *item;
  EXPECT_EQ(layout().text, model_text("en"));
  EXPECT_EQ(program_->output().find("Gtk-CRITICAL"), std::string::npos) << program_->output();
}

TEST_F(TrayHost, AWatcherWithoutAHostIsWarnedOfToo) {
  watch(false);
  start(R"({"language":"en"})");
  EXPECT_TRUE(wait_until([&] { return program_->output().find(kNoHostWarning) != std::string::npos; }, 5s))
      << program_->output();
  EXPECT_TRUE(program_->running());
}

// With window `main` closed the program lives in the tray; each of these brings the window back.
TEST_F(TrayHost, RowsAndTheMiddleClickRebuildWindowMainAfterItWasClosed) {
  start(R"({"language":"en"})");
  struct Case {
    const char* what;
    std::function<void()> act;
  };
  std::vector<Case> cases = {
      {"New Note row", [&] { click("New Note"); }},
      {"Open Quillory row", [&] { click("Open Quillory"); }},
      {"middle click", [&] { middle_click(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unsigned long closed = close_main_window();
    ASSERT_NE(closed, 0u);
    ASSERT_TRUE(program_->running()) << "closing window main ended the program\n" << program_->output();
    c.act();
    unsigned long rebuilt = shown_window(10s);
    EXPECT_NE(rebuilt, 0u) << "window main was not built again\n" << program_->output();
    EXPECT_NE(rebuilt, closed);
  }
  EXPECT_TRUE(program_->running());
}

// The page reports its homes; the host is told the layout changed and reads the new menu, and
// its rows reach the page as their events.
TEST_F(TrayHost, HomesFromThePageReachTheHostsMenuAndTheirRowsReachThePage) {
  start_driven(R"({"language":"en"})");
  ASSERT_EQ(driven_->run(R"(
    window.__trayEvents = [];
    for (const name of ["ql:enter-home", "ql:open-recent"])
      window.__QUILLORY__.listen(name, (e) => window.__trayEvents.push(e));
    return true;)"),
            true);
  shell::Json homes = shell::Json::parse(R"([
    {"root": "/srv/notes", "name": "Notes", "files": [{"name": "to_do.md", "path": "/srv/notes/to_do.md"}]},
    {"root": "/srv/empty", "name": "Empty", "files": []}])");
  TrayMenuState state;
  for (const auto& h : homes) state.homes.push_back(read_tray_home(h));

  int seen = watcher_->layout_updates();
  int icons = watcher_->new_icons();
  shell::Json answer = driven_->run(R"(
    const done = arguments[arguments.length - 1];
    window.__QUILLORY__.invoke("sync_tray_state", { homes: arguments[0] })
      .then((ok) => done({ ok: ok ?? null }), (err) => done({ err }));)",
                                    shell::Json::array({homes}), true);
  ASSERT_EQ(answer, shell::Json({{"ok", nullptr}})) << answer.dump();
  ASSERT_TRUE(watcher_->wait_layout_update_after(seen, 5s)) << "no LayoutUpdated after the menu was rebuilt";
  HostMenu menu = layout();
  EXPECT_EQ(menu.text, model_text("en", state));
  // No attention before or after: the image is not set again.
  EXPECT_EQ(watcher_->new_icons(), icons);
  // The start-up menu and the page's homes each replace the menu once, never over one another.
  EXPECT_EQ(driven_->output().find("Gtk-CRITICAL"), std::string::npos) << driven_->output();

  click("Open This Home");  // the first home's
  click("to_do.md");
  shell::Json want = shell::Json::parse(R"([
    {"event": "ql:enter-home", "payload": {"path": "/srv/notes"}},
    {"event": "ql:open-recent", "payload": {"path": "/srv/notes/to_do.md"}}])");
  EXPECT_EQ(driven_->run_until("return window.__trayEvents", want, 5s), want);

  // The middle click still finds its row in the rebuilt menu, and the rebuilt menu still quits.
  auto program = driven_->children();
  ASSERT_EQ(program.size(), 1u);
  unsigned long closed = close_main_window_of(program[0]);
  ASSERT_NE(closed, 0u);
  middle_click();
  unsigned long rebuilt = shown_window_of(program[0], 10s);
  EXPECT_NE(rebuilt, 0u) << "window main was not built again\n" << driven_->output();
  EXPECT_NE(rebuilt, closed);
  click("Quit Quillory");
  EXPECT_TRUE(wait_until(
      [&] {
        for (pid_t p : program) {
          std::string stat = read_text("/proc/" + std::to_string(p) + "/stat");
          if (!stat.empty() && stat.find(") Z ") == std::string::npos) return false;
        }
        return true;
      },
      10s))
      << "the program did not end\n" << driven_->output();
}

// Runs a command in the page as the UI does and waits for it; answers whether it ran.
bool run_in_page(DrivenProgram& page, const std::string& id, const shell::Json& ctx) {
  shell::Json r = page.run(R"(
    const done = arguments[arguments.length - 1];
    window.__qlAutomation.runCommand(arguments[0], arguments[1], "ui").then(done, (e) => done(String(e)));)",
                           shell::Json::array({id, ctx}), true);
  return r == true;
}

// The homes of the host's menu named in `names`, in their order, each with its rows after the
// separator.
std::string homes_of(const HostMenu& menu, const std::vector<std::string>& names = {"one", "two"}) {
  size_t at = menu.text.find("Homes >\n");
  if (at == std::string::npos) return {};
  std::string out;
  bool named = false;
  size_t line = at + 8;
  while (line < menu.text.size() && menu.text.compare(line, 2, "  ") == 0) {
    size_t end = menu.text.find('\n', line);
    std::string row = menu.text.substr(line, end - line);
    if (row.compare(0, 4, "    ") != 0)
      named = std::find(names.begin(), names.end(), row.substr(2, row.size() - 4)) != names.end();
    if (named && row.find("Open This Home") == std::string::npos && row.find("--") == std::string::npos)
      out += row + "\n";
    line = end + 1;
  }
  return out;
}

// The page's homes reach the tray; with window `main` closed, a home's row and a recent file's row
// are queued, rebuild the window and are run by the new page; the tray's Quit keeps typed text.
TEST_F(TrayHost, ThePagesHomesAndRecentFilesComeBackFromTheTrayIntoANewWindow) {
  fs::path one = root_.path() / "home" / "one", two = root_.path() / "home" / "two";
  fs::create_directories(one);
  fs::create_directories(two);
  write_text(one / "a.md", "alpha\n");
  write_text(two / "b.md", "beta\n");
  one = fs::canonical(one);
  two = fs::canonical(two);
  start_driven(R"({"language":"en"})", {one.string()});
  ASSERT_EQ(driven_->run_until("return typeof window.__qlAutomation === 'object'", true, 10s), true);
  // The commands are registered once the page's shell has mounted.
  ASSERT_TRUE(wait_until([&] { return run_in_page(*driven_, "workspace.openFolder", {{"path", two.string()}}); }, 15s))
      << driven_->output();
  ASSERT_TRUE(run_in_page(*driven_, "file.openPath", {{"path", (two / "b.md").string()}, {"pin", true}}));
  ASSERT_TRUE(run_in_page(*driven_, "workspace.openFolder", {{"path", one.string()}}));
  ASSERT_TRUE(run_in_page(*driven_, "file.openPath", {{"path", (one / "a.md").string()}, {"pin", true}}));
  // The two homes in this order, each with its active file first. Other rows may follow: a
  // rebuilt page without arguments brings the welcome note along.
  auto first = [&](const std::string& a, const std::string& a_file, const std::string& b, const std::string& b_file) {
    std::string h = homes_of(layout());
    size_t at = h.find("  " + b + " >\n    " + b_file + "\n");
    return h.find("  " + a + " >\n    " + a_file + "\n") == 0 && at != std::string::npos;
  };
  auto two_first = [&] { return first("two", "b.md", "one", "a.md"); };
  EXPECT_TRUE(wait_until([&] { return first("one", "a.md", "two", "b.md"); }, 10s)) << layout().text;

  auto program = driven_->children();
  ASSERT_EQ(program.size(), 1u);
  const std::string active = "return localStorage.getItem('ql.home.active')";

  // Another home's "Open This Home" while the window is closed: the new page enters it.
  ASSERT_NE(close_main_window_of(program[0]), 0u);
  click("Open This Home", "two");
  ASSERT_NE(shown_window_of(program[0], 10s), 0u) << driven_->output();
  EXPECT_TRUE(wait_until(two_first, 15s)) << layout().text;
  ASSERT_TRUE(driven_->follow_newest_window()) << "WebDriver lost the rebuilt window";
  EXPECT_EQ(driven_->run_until(active, two.string(), 10s), two.string());

  // A recent file's row: the new page opens it, pinned, in its home.
  ASSERT_NE(close_main_window_of(program[0]), 0u);
  click("a.md", "one");
  ASSERT_NE(shown_window_of(program[0], 10s), 0u) << driven_->output();
  ASSERT_TRUE(driven_->follow_newest_window());
  EXPECT_EQ(driven_->run_until(active, one.string(), 15s), one.string());
  const std::string pinned = R"(
    const r = JSON.parse(localStorage.getItem("ql.home:" + arguments[0]) || "null");
    const t = r && r.tabs.find((t) => t.path === arguments[1]);
    return r ? [r.activePath, t ? t.pinned : null] : null;)";
  shell::Json want = shell::Json::array({(one / "a.md").string(), true});
  shell::Json got;
  EXPECT_TRUE(wait_until(
      [&] { return (got = driven_->run(pinned, shell::Json::array({one.string(), (one / "a.md").string()}))) == want; },
      10s))
      << got.dump();
  // The queue was read once and is empty now.
  shell::Json left = driven_->run(R"(
    const done = arguments[arguments.length - 1];
    window.__QUILLORY__.invoke("take_pending_actions", {}).then(done, (e) => done(String(e)));)",
                                  shell::Json::array(), true);
  EXPECT_EQ(left, shell::Json::array());

  // Text typed just before the tray's Quit is in the file.
  ASSERT_EQ(driven_->run_until("return document.querySelector('.cm-content')?.textContent ?? ''", "alpha", 10s), "alpha");
  ASSERT_EQ(driven_->run(R"(
    const c = document.querySelector(".cm-content");
    c.focus();
    const line = c.querySelector(".cm-line");
    document.getSelection().collapse(line, line.childNodes.length);
    return document.execCommand("insertText", false, " typed before quit");)"),
            true);
  ASSERT_EQ(driven_->run_until("return document.querySelector('.cm-content')?.textContent ?? ''", "alpha typed before quit", 5s),
            "alpha typed before quit");
  std::this_thread::sleep_for(200ms);
  click("Quit Quillory");
  EXPECT_TRUE(wait_until(
      [&] {
        std::string stat = read_text("/proc/" + std::to_string(program[0]) + "/stat");
        return stat.empty() || stat.find(") Z ") != std::string::npos;
      },
      10s))
      << "the program did not end\n" << driven_->output();
  EXPECT_EQ(read_text(one / "a.md"), "alpha typed before quit\n");
}

}  // namespace
