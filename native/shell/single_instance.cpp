/*
 * Decides by a file lock whether this process is the first instance, and carries the arguments of
 * later launches to the one that is. acquire() loops between trying the lock and sending its
 * message to the socket, until one succeeds or time runs out. The holder then calls serve(), whose
 * thread collects messages, checks the peer's user, decodes, acknowledges and only then delivers.
 * The lock alone settles who is first; the socket file may be stale and is replaced by whoever
 * holds the lock. release() undoes this in reverse, ending the thread before it closes what the
 * thread uses.
 */
#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "shell/display.hpp"
#include "shell/json.hpp"

namespace shell {
namespace fs = std::filesystem;
namespace {

// Part of the folder name in both places instance_dir() may choose; processes that differ in it do
// not find each other.
constexpr const char* kId = "com.vantor.quillory";
// The sender compares everything it received with this text, so both ends must use the same bytes.
constexpr const char* kAck = "ok\n";

std::string errno_text(int e) { return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")"; }

// Serialising serves as the UTF-8 test. The bytes 0x66 0xFF are not valid UTF-8 and become
// [102,255]; json_to_text turns them back.
Json text_to_json(const std::string& s) {
  Json j(s);
  try {
    (void)j.dump();  // strict: throws on bytes that are not UTF-8
    return j;
  } catch (const Json::exception&) {
    Json bytes = Json::array();
    for (unsigned char c : s) bytes.push_back(static_cast<int>(c));
    return bytes;
  }
}

// The inverse of text_to_json. On false, `out` may already hold the bytes read before the bad
// element, so callers must drop it.
bool json_to_text(const Json& j, std::string* out) {
  if (j.is_string()) {
    *out = j.get<std::string>();
    return true;
  }
  if (!j.is_array()) return false;
  out->clear();
  for (const auto& b : j) {
    // Negative numbers, fractions and values above 255 are refused rather than cut down to a byte.
    if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return false;
    out->push_back(static_cast<char>(b.get<std::uint64_t>()));
  }
  return true;
}

// The folder must be ours alone: a directory (not a link), owned by this user, mode 0700.
bool private_dir(const fs::path& dir, std::string* error) {
  // An error here is not looked at, because the mkdir that follows fails and reports it.
  std::error_code ec;
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  // A folder that already exists is accepted for now; the checks below decide whether it can be
  // used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot create " + dir.string() + ": " + errno_text(errno);
    return false;
  }
  struct stat st {};
  // lstat describes a link itself, so a link to a directory fails the S_ISDIR test below.
  if (::lstat(dir.c_str(), &st) != 0) {
    *error = "cannot read " + dir.string() + ": " + errno_text(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    *error = dir.string() + " is not a folder of this user";
    return false;
  }
  // 077 picks the group and other bits: a folder with mode 0755 gives 055, not zero, and is
  // narrowed to 0700. Ownership is settled first.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    *error = "cannot restrict " + dir.string() + ": " + errno_text(errno);
    return false;
  }
  return true;
}

bool fill_addr(const fs::path& p, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  const std::string s = p.string();
  // The length must leave room for the closing zero byte, which the copy below includes; an
  // overlong path is refused, not shortened.
  if (s.size() >= sizeof(addr->sun_path)) return false;
  std::memcpy(addr->sun_path, s.c_str(), s.size() + 1);
  return true;
}

// Splits the time into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
void set_timeout(int fd, int optname, std::chrono::milliseconds t) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(t.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, optname, &tv, sizeof(tv));
}

// send may take only part of the data, so the rest is sent in further rounds. MSG_NOSIGNAL turns a
// closed peer into an error return instead of a SIGPIPE that would end the process.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// NoListener may pass and is tried again by acquire() until its time is up; Refused would fail the
// same way each time and ends the attempt at once.
enum class SendOutcome { Acknowledged, NoListener, Refused };

// Sends one message and waits for the answer. Shutting down the writing side marks the end of the
// message, since there is no length field; the reading side stays open for the acknowledgement.
SendOutcome send_handover(const fs::path& sock, const std::string& message, std::string* error) {
  sockaddr_un addr{};
  if (!fill_addr(sock, &addr)) {
    *error = "socket path too long: " + sock.string();
    return SendOutcome::Refused;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = "socket: " + errno_text(errno);
    return SendOutcome::Refused;
  }
  // The holder of the lock may not be listening yet, or may be closing, so a failed connect counts
  // as something to retry.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    *error = "connect " + sock.string() + ": " + errno_text(errno);
    ::close(fd);
    return SendOutcome::NoListener;
  }
  // The limits apply to each single send or receive, so a holder that hangs cannot block this
  // launch for good.
  set_timeout(fd, SO_SNDTIMEO, std::chrono::seconds(10));
  set_timeout(fd, SO_RCVTIMEO, std::chrono::seconds(10));
  if (!write_all(fd, message)) {
    *error = "send: " + errno_text(errno);
    ::close(fd);
    return SendOutcome::NoListener;
  }
  ::shutdown(fd, SHUT_WR);
  char buf[8];
  std::string got;
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
    // The answer is three bytes long; a peer that keeps sending is cut off once more than 16 have
    // come.
    if (got.size() > 16) break;
  }
  ::close(fd);
  if (got == kAck) return SendOutcome::Acknowledged;
  // Accepted and closed without an answer: the old process is going away, or it refused us.
  *error = "the running instance did not take the hand-over";
  return SendOutcome::NoListener;
}

}  // namespace

fs::path instance_dir() {
  const char* r = std::getenv("XDG_RUNTIME_DIR");
  // An unset, empty or relative value falls through to /tmp, where the user id in the name keeps
  // users apart.
  if (r && *r && r[0] == '/') return fs::path(r) / kId;
  return fs::path("/tmp") / (std::string(kId) + "-" + std::to_string(::geteuid()));
}

std::string encode_handover(const HandOver& h) {
  Json j = Json::object();
  Json args = Json::array();
  for (const auto& a : h.args) args.push_back(text_to_json(a));
  j["args"] = std::move(args);
  j["cwd"] = text_to_json(h.cwd);
  // Only what a display could take: anything else would have the whole hand-over refused.
  if (display::valid_activation(h.activation.token)) j["activation_token"] = h.activation.token;
  if (display::valid_activation(h.activation.startup_id)) j["startup_id"] = h.activation.startup_id;
  return j.dump();
}

// Checks run from cheap to costly: size, nesting, syntax, then keys and types. `error` may be
// null.
std::optional<HandOver> decode_handover(std::string_view text, std::string* error) {
  auto fail = [&](std::string why) -> std::optional<HandOver> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  if (text.size() > kMaxHandOverBytes) return fail("message too large");
  if (json_too_deep(text)) return fail("not JSON: nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  Json j;
  try {
    j = Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    return fail(std::string("not JSON: ") + e.what());
  }
  // The size test finds unknown keys: args, cwd and startup_id make 3 = 2 + 0 + 1, while args, cwd
  // and any other key make 3 against 2 and are refused.
  if (!j.is_object() || !j.contains("args") || !j.contains("cwd") ||
      j.size() != 2 + j.count("activation_token") + j.count("startup_id"))
    return fail("expected an object with the keys args and cwd, and activation_token and startup_id at most");
  HandOver h;
  for (auto [key, into] : {std::pair{"activation_token", &h.activation.token}, std::pair{"startup_id", &h.activation.startup_id}}) {
    if (!j.contains(key)) continue;
    if (!j[key].is_string() || !display::valid_activation(j[key].get_ref<const std::string&>()))
      return fail(std::string(key) + " must be printable ASCII without spaces, 1 to 1024 bytes");
    *into = j[key].get<std::string>();
  }
  const Json& args = j["args"];
  // The program path comes first in the list, so an empty one cannot be a real launch.
  if (!args.is_array() || args.empty()) return fail("args must be a non-empty list");
  for (const auto& a : args) {
    std::string s;
    if (!json_to_text(a, &s)) return fail("an argument is neither text nor bytes");
    h.args.push_back(std::move(s));
  }
  if (!json_to_text(j["cwd"], &h.cwd)) return fail("cwd is neither text nor bytes");
  return h;
}

// `role` follows the progress: Unguarded until the lock file is open, Failed while another process
// may hold it, and Unguarded again if the lock is won but the socket cannot be set up. Only First
// returns a guard; HandedOver returns null without an error.
std::unique_ptr<InstanceGuard> InstanceGuard::acquire(const fs::path& dir, const HandOver& handover, bool takeover,
                                                      std::chrono::milliseconds wait, Role* role,
                                                      std::string* error) {
  *role = Role::Unguarded;
  if (!private_dir(dir, error)) return nullptr;
  const fs::path lock_path = dir / "instance.lock";
  const fs::path sock_path = dir / "instance.sock";
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) {
    *error = "cannot open " + lock_path.string() + ": " + errno_text(errno);
    return nullptr;
  }
  const std::string message = encode_handover(handover);
  *role = Role::Failed;
  if (message.size() > kMaxHandOverBytes) {
    ::close(lock_fd);
    *error = "the arguments are too long to hand over";
    return nullptr;
  }
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  // With takeover and a wait of 5 s, handing over starts after 5 s and is given up after 15 s;
  // without takeover it starts at once and is given up after 10 s.
  const auto takeover_until = start + wait;
  // A later launch waits this long for a first process that is still starting or ending.
  const auto give_up = (takeover ? takeover_until : start) + std::chrono::seconds(10);
  for (;;) {
    // The kernel drops this lock when its holder ends, even by a crash, so a lock file left on
    // disk blocks nobody.
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      // From here the guard owns lock_fd, so the early returns below give the lock back through
      // its destructor.
      std::unique_ptr<InstanceGuard> g(new InstanceGuard());
      g->lock_fd_ = lock_fd;
      g->sock_path_ = sock_path;
      sockaddr_un addr{};
      *role = Role::Unguarded;
      if (!fill_addr(sock_path, &addr)) {
        *error = "socket path too long: " + sock_path.string();
        return nullptr;
      }
      ::unlink(sock_path.c_str());  // left by a process that ended without letting go
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // Launches that connect before serve() runs wait in the listen queue. The error text is
      // built before close, which could change errno.
      if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 16) != 0) {
        *error = "cannot listen on " + sock_path.string() + ": " + errno_text(errno);
        if (fd >= 0) ::close(fd);
        return nullptr;
      }
      ::chmod(sock_path.c_str(), 0600);
      // Set only once listening works, because release() removes the socket file only when this is
      // set.
      g->listen_fd_ = fd;
      *role = Role::First;
      return g;
    }
    const auto now = clock::now();
    // During the takeover wait only the lock is tried; the old process is not contacted.
    if (!takeover || now >= takeover_until) {
      std::string why;
      SendOutcome out = send_handover(sock_path, message, &why);
      if (out == SendOutcome::Acknowledged) {
        ::close(lock_fd);
        *role = Role::HandedOver;
        return nullptr;
      }
      if (out == SendOutcome::Refused || now >= give_up) {
        ::close(lock_fd);
        *error = why;
        return nullptr;
      }
    }
    // Each round tries the lock again, so if the holder ends meanwhile, this launch becomes the
    // first instance itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

InstanceGuard::~InstanceGuard() { release(); }

// Does nothing without a listening socket or when the thread already runs. The callbacks and the
// pipe are set before the thread starts, because the loop uses them without a lock.
void InstanceGuard::serve(std::function<void(HandOver)> deliver, std::function<void(std::string)> refused) {
  if (listen_fd_ < 0 || thread_.joinable()) return;
  deliver_ = std::move(deliver);
  refused_ = std::move(refused);
  if (::pipe2(wake_fd_, O_CLOEXEC) != 0) return;
  thread_ = std::thread([this] { serve_loop(); });
}

namespace {
// A whole message must arrive within this time of its connection, however it trickles in.
constexpr auto kMessageDeadline = std::chrono::seconds(2);
// Hand-overs heard at once; one more is turned away and its launch tries again.
constexpr std::size_t kMaxClients = 32;
}  // namespace

// Every later launch is heard side by side, each against its own deadline, so one that sends
// slowly holds up no other.
void InstanceGuard::serve_loop() {
  using clock = std::chrono::steady_clock;
  // The deadline is fixed when the connection is accepted; bytes that arrive later do not extend
  // it.
  struct Client {
    int fd;
    std::string text;
    clock::time_point deadline;
  };
  std::vector<Client> clients;
  std::vector<char> buf(16384);
  auto refuse = [&](int fd, std::string why) {
    ::close(fd);
    if (refused_) refused_(std::move(why));
  };
  for (;;) {
    // Rebuilt each round in a fixed layout: listener at 0, wake pipe at 1, and clients[i] at i +
    // 2.
    std::vector<pollfd> fds = {{listen_fd_, POLLIN, 0}, {wake_fd_[0], POLLIN, 0}};
    // With no client there is no deadline, and -1 lets poll sleep until something happens.
    int timeout = -1;
    const auto now = clock::now();
    for (const auto& c : clients) {
      fds.push_back({c.fd, POLLIN, 0});
      // Rounded up: 0.4 ms left gives a 1 ms wait, where rounding down to 0 would make the loop
      // spin until the deadline.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(c.deadline - now).count();
      left = std::max<long long>(0, left);
      if (timeout < 0 || left < timeout) timeout = static_cast<int>(left);
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Any event on the pipe means release() is waiting. Unfinished clients are closed below
    // without an answer, which their launches treat as a reason to retry.
    if (fds[1].revents) break;
    std::vector<Client> waiting;
    for (std::size_t i = 0; i < clients.size(); ++i) {
      Client& c = clients[i];
      enum { More, Whole, Broken, TooLarge } state = More;
      // Hang-ups and errors count as well as data; recv then tells which it was.
      if (fds[i + 2].revents) {
        for (;;) {
          ssize_t n = ::recv(c.fd, buf.data(), buf.size(), MSG_DONTWAIT);
          if (n > 0) {
            c.text.append(buf.data(), static_cast<std::size_t>(n));
            // Checked after each chunk, so the text passes the bound by at most one buffer of
            // 16384 bytes.
            if (c.text.size() > kMaxHandOverBytes) {
              state = TooLarge;
              break;
            }
            continue;
          }
          // Zero bytes means the sender has shut down its writing side, which ends the message.
          // EAGAIN leaves the state at More, and the client waits for the next round.
          if (n == 0) state = Whole;
          else if (errno == EINTR) continue;
          else if (errno != EAGAIN && errno != EWOULDBLOCK) state = Broken;
          break;
        }
      }
      // Tested before the deadline, so a message that is complete in this round still counts even
      // if its time has just run out.
      if (state == Whole) {
        finish_one(c.fd, c.text);
      } else if (state == TooLarge) {
        refuse(c.fd, "message too large");
      } else if (state == Broken || clock::now() >= c.deadline) {
        refuse(c.fd, "the message did not arrive in time");
      } else {
        waiting.push_back(std::move(c));
      }
    }
    clients = std::move(waiting);
    // New clients are taken in after the loop above, because they have no entry in this round's
    // `fds` and would upset the i + 2 indexing.
    if (fds[0].revents & POLLIN) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        ucred cred{};
        socklen_t len = sizeof(cred);
        // The kernel supplies the peer's user id, so nothing in the message has to vouch for it.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
          refuse(fd, "cannot identify the peer");
        } else if (cred.uid != ::geteuid()) {
          refuse(fd, "a process of another user (uid " + std::to_string(cred.uid) + ")");
        } else if (clients.size() >= kMaxClients) {
          refuse(fd, "too many hand-overs at once");
        } else {
          clients.push_back({fd, std::string(), clock::now() + kMessageDeadline});
        }
      }
    }
  }
  for (auto& c : clients) ::close(c.fd);
}

// Takes over `fd` and closes it on every path. A connection closed without data arrives as an
// empty text and is refused as not JSON.
void InstanceGuard::finish_one(int fd, const std::string& text) {
  std::string why;
  auto h = decode_handover(text, &why);
  if (!h) {
    ::close(fd);
    if (refused_) refused_(std::move(why));
    return;
  }
  // Delivered only once acknowledged: a launch that gave up waiting has closed its end, and
  // what it sends when it tries again is the one that counts, so an open comes once.
  bool acknowledged = ::send(fd, kAck, std::strlen(kAck), MSG_NOSIGNAL | MSG_DONTWAIT) ==
                      static_cast<ssize_t>(std::strlen(kAck));
  ::close(fd);
  if (!acknowledged) {
    if (refused_) refused_("the launch stopped waiting for the answer");
    return;
  }
  if (deliver_) deliver_(std::move(*h));
}

// May be called again, as the destructor does: closed descriptors are set to -1 and a joined
// thread is no longer joinable. It must not be called from `deliver` or `refused`, since the
// thread would then join itself.
void InstanceGuard::release() {
  if (thread_.joinable()) {
    // One byte makes the endless poll return; without it the join below could wait for good.
    char c = 1;
    (void)!::write(wake_fd_[1], &c, 1);
    thread_.join();
  }
  for (int& fd : wake_fd_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    ::unlink(sock_path_.c_str());
  }
  // The lock goes last. Were it freed before the socket file is removed, a new first instance
  // could bind its own socket and have it deleted here.
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

}  // namespace shell
