// Opening and revealing with real processes: quillory-invoke hands links to a default handler of
// the test's own (a desktop entry and mimeapps.list in its XDG folders, nothing of the system's),
// and asks a FileManager1 of the test's own on a private session bus to show files.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bus_service.hpp"
#include "invoke_process.hpp"
#include "private_bus.hpp"
#include "temp_folder.hpp"

namespace fs = std::filesystem;
using shell::Json;
using namespace std::chrono_literals;

namespace {

// HOME and XDG folders of one process, with a handler program registered for https, mailto,
// zzz and folders (when `with_handler`), and the system's own data and configuration hidden.
class Desktop {
 public:
  // Without a handler the constructor stops after the empty system folders, so no application is
  // on offer for any link.
  explicit Desktop(bool with_handler) {
    invoke_test::make_folders(root_.path());
    fs::create_directories(root_ / "sys-data");
    fs::create_directories(root_ / "sys-config");
    if (!with_handler) return;
    fs::path handler = root_ / "handler";
    // Each launch is one line: its arguments, tab-separated.
    write_text(handler, "#!/bin/sh\nfor a in \"$@\"; do printf '\\t%s' \"$a\"; done >> '" + log().string() +
                            "'\nprintf '\\n' >> '" + log().string() + "'\n");
    // The desktop entry runs the script directly, so it needs the execute permission.
    fs::permissions(handler, fs::perms::owner_all);
    fs::create_directories(root_ / "data" / "applications");
    // %u passes one link per launch. NoDisplay keeps the entry out of menus but still lets it be a
    // default handler.
    write_text(root_ / "data" / "applications" / "ql-test-handler.desktop",
               "[Desktop Entry]\nType=Application\nName=Test handler\nExec=" + handler.string() +
                   " %u\nNoDisplay=true\n"
                   "MimeType=x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/zzz;inode/directory;\n");
    // The entries refer to the handler by its desktop file's name, so the two must stay the same.
    write_text(root_ / "config" / "mimeapps.list",
               "[Default Applications]\n"
               "x-scheme-handler/https=ql-test-handler.desktop\n"
               "x-scheme-handler/mailto=ql-test-handler.desktop\n"
               "x-scheme-handler/zzz=ql-test-handler.desktop\n"
               "inode/directory=ql-test-handler.desktop\n");
  }

  const fs::path& root() const { return root_.path(); }
  fs::path log() const { return root_ / "handler.log"; }

  // An empty bus leaves the bus variable out of the map instead of setting it to an empty address.
  std::map<std::string, std::string> env(const std::string& bus = "") const {
    std::map<std::string, std::string> e = {{"XDG_DATA_DIRS", (root_ / "sys-data").string()},
                                            {"XDG_CONFIG_DIRS", (root_ / "sys-config").string()}};
    if (!bus.empty()) e["DBUS_SESSION_BUS_ADDRESS"] = bus;
    return e;
  }

  // The arguments of each launch so far, once `count` launches have been seen (or the time ran out).
  std::vector<std::vector<std::string>> launches(std::size_t count, std::chrono::milliseconds limit = 10s) const {
    auto until = std::chrono::steady_clock::now() + limit;
    std::vector<std::vector<std::string>> out;
    // Each round reads the log again from its start, so the result is the whole list and not only
    // what was added since.
    while (true) {
      out.clear();
      std::istringstream lines(read_text(log()));
      for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> args;
        // An argument runs from one tab to the next or to the line's end. For "\ta\tb" the first
        // pass takes "a" and moves to the second tab, the next takes "b" and moves to the line's
        // end, where no tab is found.
        for (std::size_t at = 0; (at = line.find('\t', at)) != std::string::npos;) {
          auto next = line.find('\t', at + 1);
          args.push_back(line.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
          at = next == std::string::npos ? line.size() : next;
        }
        out.push_back(std::move(args));
      }
      // The time is checked after the reading, so a limit of 0ms still looks once. More launches
      // than asked for are returned too, which lets a test notice an extra one.
      if (out.size() >= count || std::chrono::steady_clock::now() >= until) return out;
      std::this_thread::sleep_for(50ms);
    }
  }

 private:
  TempFolder root_;
};

// GIO builds the expected URI, escapes included. The string and the GFile both belong to the
// caller, so both are released here.
std::string file_uri(const fs::path& p) {
  GFile* f = g_file_new_for_path(p.c_str());
  char* u = g_file_get_uri(f);
  std::string uri = u;
  g_free(u);
  g_object_unref(f);
  return uri;
}

// "as" is an array of strings and "s" a single string. GDBus checks incoming calls against this
// description, so a method has to be listed here before the callback can see it.
constexpr const char* kFileManagerXml = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg name="uris" type="as" direction="in"/><arg name="startup_id" type="s" direction="in"/></method>
  </interface>
</node>)";

// The file manager's side of ShowItems: each call's arguments, as the bus delivered them; the
// answer comes `delay` after the call.
class FileManager : public test_bus::BusService {
 public:
  // start() comes last, once the members are set: attach() is an override that a base constructor
  // could not reach.
  explicit FileManager(std::string address, std::chrono::milliseconds delay = 0ms)
      : BusService(std::move(address), "org.freedesktop.FileManager1"), delay_(delay) {
    start();
  }
  // stop() has to run here, while detach() is still this class's override and the members it
  // releases still exist.
  ~FileManager() override { stop(); }
  // The list is copied under the lock because the bus callback appends to it.
  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  bool attach(GDBusConnection* bus) override {
    info_ = g_dbus_node_info_new_for_xml(kFileManagerXml, nullptr);
    if (!info_) return false;
    // GDBus takes plain function pointers, so the callback captures nothing; the instance reaches
    // it as the user data given at registration.
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
            GDBusMethodInvocation* call, gpointer self) {
          auto* fm = static_cast<FileManager*>(self);
          gchar* text = g_variant_print(params, FALSE);
          {
            // The call is recorded before its answer is scheduled, so whoever has seen the answer
            // can rely on finding the call in the list.
            std::lock_guard lock(fm->mu_);
            fm->calls_.push_back(std::string(method) + text);
          }
          g_free(text);
          // The delay is a timer and not a sleep, which would block the loop that serves this bus
          // connection.
          GSource* later = g_timeout_source_new(static_cast<guint>(fm->delay_.count()));
          g_source_set_callback(
              later,
              +[](gpointer c) {
                // Returning a value uses up the invocation, so the source needs no destroy
                // function. The null value stands for an empty result, and removing the source
                // makes sure the answer is sent once.
                g_dbus_method_invocation_return_value(static_cast<GDBusMethodInvocation*>(c), nullptr);
                return G_SOURCE_REMOVE;
              },
              call, nullptr);
          // The source goes to the context of the thread handling the call; g_timeout_add would
          // choose the global default context instead. The context keeps its own reference, so
          // ours is dropped next.
          g_source_attach(later, g_main_context_get_thread_default());
          g_source_unref(later);
        },
        nullptr, nullptr, {}};
    reg_ = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info_->interfaces[0], &vtable, this,
                                             nullptr, nullptr);
    // Registration ids start above zero; 0 means the object could not be registered.
    return reg_ != 0;
  }
  // The object is unregistered before its description is released. Both steps are guarded because
  // attach() may have stopped halfway.
  void detach(GDBusConnection* bus) override {
    if (reg_) g_dbus_connection_unregister_object(bus, reg_);
    if (info_) g_dbus_node_info_unref(info_);
  }

  std::chrono::milliseconds delay_;
  GDBusNodeInfo* info_ = nullptr;
  guint reg_ = 0;
  std::vector<std::string> calls_;
};

}  // namespace

TEST(OpenExternalInvoke, TheHandlerGetsExactlyTheCleanedLinkAndNothingStartsAShell) {
  Desktop desk(true);
  invoke_test::InvokeProcess p(desk.root(), desk.env());
  // Run through a shell, this text would create the pwned files by way of its separators and
  // substitutions. The handler must receive it as one unchanged argument.
  const std::string hostile = R"(https://example.com/a;touch pwned;$(touch pwned2)`touch pwned3`'"&x=1|y)";
  auto r = p.call("open_external", {{"url", "  " + hostile.substr(0, 20) + "\n" + hostile.substr(20) + "\t "}});
  EXPECT_EQ(r["ok"], Json({{"outcome", "opened"}})) << r.dump();
  auto mail = p.call("open_external", {{"url", "mailto:a@example.com?subject=Hi&Attach=/home/u/.ssh/id_rsa&body=x"}});
  EXPECT_EQ(mail["ok"], Json({{"outcome", "opened"}})) << mail.dump();
  // No dialog here: another application's link is not opened.
  auto other = p.call("open_external", {{"url", "zzz:abc"}});
  EXPECT_EQ(other["ok"], Json({{"outcome", "cancelled"}})) << other.dump();
  auto refused = p.call("open_external", {{"url", "javascript:alert(1)"}});
  EXPECT_EQ(refused["ok"], Json({{"outcome", "refused"}, {"reason", "scheme"}, {"scheme", "javascript"}}));

  // An "opened" answer does not wait for the handler to write its line, so the log is polled.
  auto launches = desk.launches(2);
  ASSERT_EQ(launches.size(), 2u) << read_text(desk.log());
  EXPECT_EQ(launches[0], std::vector<std::string>{hostile});
  EXPECT_EQ(launches[1], std::vector<std::string>{"mailto:a@example.com?subject=Hi&body=x"});
  // A third launch could come late. The pause gives it time to show up before the log is read once
  // more without waiting.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(desk.launches(3, 0ms).size(), 2u);
  // A shell would have created the files relative to its working folder, so the test's own folder
  // and the process's home are both searched.
  for (const char* name : {"pwned", "pwned2", "pwned3"}) {
    EXPECT_FALSE(fs::exists(fs::current_path() / name)) << name;
    EXPECT_FALSE(fs::exists(desk.root() / "home" / name)) << name;
  }
}

TEST(OpenExternalInvoke, WithoutAHandlerTheOpenFailsWithTheLinkAndTheSystemsText) {
  Desktop desk(false);
  invoke_test::InvokeProcess p(desk.root(), desk.env());
  // The line break at the end must be gone from the target in the error, which shows that the
  // cleaned link is the one reported.
  auto r = p.call("open_external", {{"url", "https://example.com/x\n"}});
  ASSERT_TRUE(r.contains("err")) << r.dump();
  EXPECT_EQ(r["err"]["code"], "OPEN_FAILED");
  EXPECT_EQ(r["err"]["params"]["target"], "https://example.com/x");
  // The wording comes from the system, so only its presence is checked.
  EXPECT_FALSE(r["err"]["params"]["detail"].get<std::string>().empty());
}

TEST(RevealInvoke, TheFileManagerIsAskedToShowTheFilesUri) {
  // The folder handler is registered on purpose: falling back to it would leave a line in the log.
  Desktop desk(true);
  test_bus::PrivateBus bus(desk.root());
  ASSERT_FALSE(bus.address().empty());
  FileManager fm(bus.address());
  // The service has to be ready on the bus before the process asks for it, or the call could take
  // the fallback path.
  ASSERT_TRUE(fm.ready());
  fs::create_directories(desk.root() / "notes dir");
  write_text(desk.root() / "notes dir" / "a b.md", "# a\n");
  invoke_test::InvokeProcess p(desk.root(), desk.env(bus.address()));
  auto r = p.call("reveal_in_file_manager", {{"path", (desk.root() / "notes dir" / "a b.md").string()}});
  EXPECT_EQ(r["ok"], nullptr) << r.dump();
  const std::string uri = file_uri(desk.root() / "notes dir" / "a b.md");
  // The expected URI is checked on its own first, so that the comparison below really covers
  // escaped spaces.
  EXPECT_NE(uri.find("/notes%20dir/a%20b.md"), std::string::npos) << uri;
  EXPECT_EQ(fm.calls(), std::vector<std::string>{"ShowItems(['" + uri + "'], '')"});
  // The file manager answered: no folder was opened besides.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(desk.launches(1, 0ms).empty());
}

TEST(RevealInvoke, TheEventLoopAnswersOthersWhileTheFileManagerIsSlow) {
  Desktop desk(true);
  test_bus::PrivateBus bus(desk.root());
  ASSERT_FALSE(bus.address().empty());
  // The 1500ms delay is longer than the 1000ms allowed for the other answer, so a loop blocked by
  // the file manager would miss that limit.
  FileManager fm(bus.address(), 1500ms);
  ASSERT_TRUE(fm.ready());
  write_text(desk.root() / "a.md", "# a\n");
  invoke_test::InvokeProcess p(desk.root(), desk.env(bus.address()));
  // send() gives back the id without waiting, so both requests are under way together.
  int reveal = p.send("reveal_in_file_manager", {{"path", (desk.root() / "a.md").string()}});
  int other = p.send("take_pending_open");
  EXPECT_EQ(p.answer(other, 1000ms)["ok"], Json::array());
  // A look without waiting finds nothing yet: the second request was answered while the first was
  // still open.
  EXPECT_TRUE(p.answer(reveal, 0ms).is_null());
  EXPECT_EQ(p.answer(reveal)["ok"], nullptr);
  EXPECT_EQ(fm.calls().size(), 1u);
}

// The bus runs but no FileManager is started on it, so the request has to fall back to opening the
// folder that holds the file.
TEST(RevealInvoke, WithoutAFileManagerTheFolderGoesToItsHandlerAndAMissingPathFails) {
  Desktop desk(true);
  test_bus::PrivateBus bus(desk.root());
  ASSERT_FALSE(bus.address().empty());
  fs::create_directories(desk.root() / "notes dir");
  write_text(desk.root() / "notes dir" / "a b.md", "# a\n");
  invoke_test::InvokeProcess p(desk.root(), desk.env(bus.address()));
  auto r = p.call("reveal_in_file_manager", {{"path", (desk.root() / "notes dir" / "a b.md").string()}});
  EXPECT_EQ(r["ok"], nullptr) << r.dump();
  auto launches = desk.launches(1);
  ASSERT_EQ(launches.size(), 1u);
  // GIO hands a local folder to the handler as its path.
  EXPECT_EQ(launches[0], std::vector<std::string>{(desk.root() / "notes dir").string()});

  // The folder exists and only the file is gone, so the error comes from checking the path itself.
  const std::string missing = (desk.root() / "notes dir" / "gone.md").string();
  auto gone = p.call("reveal_in_file_manager", {{"path", missing}});
  EXPECT_EQ(gone["err"], Json({{"code", "REVEAL_FAILED"},
                               {"params", {{"detail", "No such file or directory (os error 2)"}, {"path", missing}}}}))
      << gone.dump();
  // An argument of the wrong type is answered with plain text, not with a record of code and
  // params.
  auto bad = p.call("reveal_in_file_manager", {{"path", 7}});
  EXPECT_TRUE(bad["err"].is_string()) << bad.dump();
}
