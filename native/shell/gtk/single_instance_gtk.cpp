// The single-instance guard on the GTK shell: a later launch hands over and ends here; the
// first process hears later launches and passes them to the program on the event loop.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/gtk/gtk_app.hpp"
#include "shell/logger.hpp"

namespace shell::gtk {

void GtkApp::start_single_instance(SecondInstanceHandler on_second) {
  if (guard_) return;
  HandOver me;
  me.args = args_;
  me.activation = activation_;
  std::vector<char> buf(4096);
  while (!::getcwd(buf.data(), buf.size()) && errno == ERANGE) buf.resize(buf.size() * 2);
  if (buf[0] == '/') me.cwd = buf.data();

  const char* t = std::getenv(kTakeoverEnv);
  const bool takeover = t && std::strcmp(t, "1") == 0;
  ::unsetenv(kTakeoverEnv);  // not for the processes this one starts

  InstanceGuard::Role role = InstanceGuard::Role::Failed;
  std::string error;
  guard_ = InstanceGuard::acquire(instance_dir(), me, takeover, std::chrono::seconds(30), &role, &error);
  switch (role) {
    case InstanceGuard::Role::HandedOver:
      end_process(0);
    case InstanceGuard::Role::Failed:
      std::fprintf(stderr, "Quillory is running but did not answer: %s\n", error.c_str());
      end_process(1);
    case InstanceGuard::Role::Unguarded:
      log::warn("quillory_lib::launch", "single instance unavailable, running without it: {}", error);
      return;
    case InstanceGuard::Role::First:
      break;
  }
  on_second_ = std::move(on_second);
  guard_->serve(
      [this](HandOver h) {
        (void)run_on_main([this, h = std::move(h)]() mutable {
          waiting_handovers_.push_back(std::move(h));
          if (started_) deliver_handovers();
        });
      },
      [](std::string why) { log::warn("quillory_lib::launch", "hand-over refused: {}", why); });
}

void GtkApp::deliver_handovers() {
  started_ = true;
  auto waiting = std::move(waiting_handovers_);
  waiting_handovers_.clear();
  for (auto& h : waiting) {
    pending_activation_ = display::activation_for(h.activation, wayland_);
    if (on_second_) on_second_(*this, std::move(h.args), std::move(h.cwd));
    pending_activation_.clear();
  }
}

}  // namespace shell::gtk
