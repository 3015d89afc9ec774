#pragma once
// A service a test plays on a private bus: its own thread and main context, one well-known name.
// A subclass registers its objects in attach() and takes them off in detach(), both on the
// service's thread; it calls start() last in its constructor and stop() first in its destructor,
// so the thread never sees a half-built or half-destroyed object.
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace test_bus {

class BusService {
 public:
  BusService(const BusService&) = delete;
  BusService& operator=(const BusService&) = delete;

  // Whether the service holds its name.
  bool ready() {
    std::lock_guard lock(mu_);
    return state_ == Owned;
  }
  GDBusConnection* bus() { return bus_; }

 protected:
  BusService(std::string address, std::string name) : address_(std::move(address)), name_(std::move(name)) {}
  virtual ~BusService() = default;

  virtual bool attach(GDBusConnection* bus) = 0;
  virtual void detach(GDBusConnection* bus) = 0;

  // Starts the thread and waits until the name is owned or refused.
  void start() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return state_ != Starting; });
  }
  void stop() {
    {
      std::lock_guard lock(mu_);
      if (loop_) g_main_loop_quit(loop_);
      stopping_ = true;
    }
    if (thread_.joinable()) thread_.join();
  }

  // Guards the subclass's own records too; cv_ is notified on every state change.
  std::mutex mu_;
  std::condition_variable cv_;

 private:
  enum State { Starting, Owned, Failed };

  void set_state(State s) {
    std::lock_guard lock(mu_);
    if (state_ == Starting || s == Failed) state_ = s;
    cv_.notify_all();
  }

  void run() {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    bus_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    bool attached = bus_ && attach(bus_);
    guint own = 0;
    if (attached) {
      own = g_bus_own_name_on_connection(
          bus_, name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
          +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<BusService*>(self)->set_state(Owned); },
          +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<BusService*>(self)->set_state(Failed); }, this,
          nullptr);
      GMainLoop* loop = g_main_loop_new(ctx, FALSE);
      bool run_it;
      {
        std::lock_guard lock(mu_);
        loop_ = loop;
        run_it = !stopping_;
      }
      if (run_it) g_main_loop_run(loop);
      {
        std::lock_guard lock(mu_);
        loop_ = nullptr;
      }
      g_main_loop_unref(loop);
    } else {
      set_state(Failed);
    }
    if (own) g_bus_unown_name(own);
    if (bus_) {
      detach(bus_);
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  std::string address_;
  std::string name_;
  std::thread thread_;
  State state_ = Starting;
  GMainLoop* loop_ = nullptr;
  bool stopping_ = false;
  GDBusConnection* bus_ = nullptr;
};

}  // namespace test_bus
