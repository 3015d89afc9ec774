#pragma once
// A request from the page and the handle through which it is answered.
#include <atomic>
#include <memory>
#include <string>

#include "shell/json.hpp"

namespace shell {

class App;

// Answers a request once: the first answer wins, later ones are dropped.
// Callable from any thread; the shell delivers the answer on the main thread.
class Reply {
 public:
  virtual ~Reply() = default;
  void resolve(Json value) {
    if (!answered_.exchange(true)) deliver(true, std::move(value));
  }
  void reject(Json value) {
    if (!answered_.exchange(true)) deliver(false, std::move(value));
  }
  bool answered() const { return answered_.load(); }

 protected:
  virtual void deliver(bool ok, Json value) = 0;

 private:
  std::atomic<bool> answered_{false};
};

// Copyable, so a guard can keep a second handle to the same request.
using ReplyHandle = std::shared_ptr<Reply>;

struct Request {
  std::string cmd;
  Json args = Json::object();
  std::string window = "main";  // label of the calling window
  App* app = nullptr;           // the application handle
  ReplyHandle reply;
};

}  // namespace shell
