/*
 * Checks how a later launch hands its arguments to the process already running. The first tests
 * send a HandOver through encode_handover and decode_handover in memory, including messages that
 * must be refused. The FirstInstance tests then keep a live InstanceGuard in the test process and
 * speak to it through acquire or through a raw Unix socket. What the guard hears comes back on
 * callbacks that fill Heard under its mutex, so a test first waits on Heard and then looks at the
 * entries.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "shell/json.hpp"
#include "shell/single_instance.hpp"

namespace fs = std::filesystem;
using shell::HandOver;
using shell::InstanceGuard;

namespace {

// The process id keeps test processes running side by side apart, and remove_all clears what an
// earlier process with the same id left. Within one process, two tests with the same name would
// share a folder.
fs::path fresh_dir(const std::string& name) {
  auto d = fs::temp_directory_path() / ("ql-si-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

TEST(HandOverWire, EveryByteSurvivesTheTrip) {
  // The bytes 0xe9 before a dot and a lone 0xff are not valid UTF-8, so a plain JSON string cannot
  // carry them. The empty argument and the one with a dash must keep their places too.
  HandOver h{{"/usr/bin/quillory", "a.md", std::string("caf\xe9.md"), "", "-x"}, "/home/u/\xff"};
  std::string error;
  auto back = shell::decode_handover(shell::encode_handover(h), &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->args, h.args);
  EXPECT_EQ(back->cwd, h.cwd);
}

TEST(HandOverWire, TheLaunchsActivationTravelsWithIt) {
  HandOver h{{"q", "a.md"}, "/w", {"wl-token-1", "sn-7_TIME123"}};
  std::string error;
  auto back = shell::decode_handover(shell::encode_handover(h), &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->activation.token, "wl-token-1");
  EXPECT_EQ(back->activation.startup_id, "sn-7_TIME123");
  EXPECT_EQ(back->args, h.args);

  // A launch without any sends neither key, so a running instance of before hears it as ever.
  EXPECT_EQ(shell::encode_handover(HandOver{{"q"}, "/"}), R"({"args":["q"],"cwd":"/"})");
  // One no display could take is left behind rather than having the hand-over refused.
  auto odd = shell::decode_handover(shell::encode_handover(HandOver{{"q", "b.md"}, "/", {"two words", "ok_TIME1"}}), &error);
  ASSERT_TRUE(odd) << error;
  // Only the token with the space is dropped; the startup id beside it and the arguments still
  // arrive. Had encode_handover sent such a value, the strict decoder could refuse the whole
  // message, as it does for the startup_id "a b" below.
  EXPECT_EQ(odd->activation.token, "");
  EXPECT_EQ(odd->activation.startup_id, "ok_TIME1");
  EXPECT_EQ(odd->args, (std::vector<std::string>{"q", "b.md"}));
}

// Each message is made when its case runs: the largest are megabytes, which every process of the
// suite would otherwise build (and copy) while it registers its tests.
using MakeMessage = std::string (*)();
class HandOverRefused : public testing::TestWithParam<MakeMessage> {};
TEST_P(HandOverRefused, StrictJsonOnly) {
  // The first pair of parentheses fetches the function pointer, the second builds the message.
  const std::string message = GetParam()();
  std::string error;
  EXPECT_FALSE(shell::decode_handover(message, &error)) << message;
  EXPECT_FALSE(error.empty());
}
// Many cases change one thing in the valid {"args":["q"],"cwd":"/"}: a missing or unknown key, a
// wrong type, an empty list. 256 and -1 lie just outside the range of a byte, 0 to 255. Values
// names MakeMessage explicitly so that the lambdas, each of its own type, convert to one function
// pointer type.
INSTANTIATE_TEST_SUITE_P(
    Messages, HandOverRefused,
    testing::Values<MakeMessage>(
        [] { return std::string(""); }, [] { return std::string("not json"); },
        [] { return std::string(R"({"args":["q"]})"); },
        [] { return std::string(R"({"args":["q"],"cwd":"/","more":1})"); },
        [] { return std::string(R"({"args":["q"],"cwd":"/","activation_token":7})"); },
        [] { return std::string(R"({"args":["q"],"cwd":"/","startup_id":""})"); },
        [] { return std::string(R"({"args":["q"],"cwd":"/","startup_id":"a b"})"); },
        [] { return std::string(R"({"args":["q"],"cwd":"/","activation_token":"t","more":1})"); },
        [] { return std::string(R"({"args":[],"cwd":"/"})"); }, [] { return std::string(R"({"args":[1],"cwd":"/"})"); },
        [] { return std::string(R"({"args":[[256]],"cwd":"/"})"); },
        [] { return std::string(R"({"args":[[-1]],"cwd":"/"})"); },
        [] { return std::string(R"({"args":["q"],"cwd":null})"); },
        [] { return std::string(R"({"args":["q"],"cwd":"/"} trailing)"); },
        [] { return std::string("{\"args\":[\"q\xff\"],\"cwd\":\"/\"}"); }, [] { return std::string(R"(["q","/"])"); },
        [] { return std::string(R"({"args":["q"],"cwd":")") + std::string(shell::kMaxHandOverBytes, 'a') + "\"}"; },
        [] {
          // Arrays nested two million deep: a decoder that recursed once per level would exhaust
          // the stack and crash instead of returning a refusal.
          return std::string(R"({"args":["q"],"cwd":"/","x":)") + std::string(2'000'000, '[') +
                 std::string(2'000'000, ']') + "}";
        }));

// A connection to the first process's socket, or -1.
int connect_to(const fs::path& sock) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // addr starts zeroed and the copy stops one byte short of the buffer, so the path always ends in
  // a null. On success the caller owns the descriptor and has to close it.
  std::strncpy(addr.sun_path, sock.c_str(), sizeof(addr.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) return fd;
  ::close(fd);
  return -1;
}

// Collects what the first process hears.
struct Heard {
  // Guards both lists, which the callbacks fill while the test's thread waits.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<HandOver> delivered;
  std::vector<std::string> refused;
  // pred runs with mu held, so it must read the lists without locking again. It is tested before
  // the first sleep, so an entry that came earlier is not missed; after ten seconds without
  // success the answer is false.
  bool wait_for(std::function<bool()> pred) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), pred);
  }
};

// The callbacks keep a reference to heard, which therefore has to outlive the serving.
void serve_into(InstanceGuard& g, Heard& heard) {
  g.serve(
      [&](HandOver h) {
        std::lock_guard lock(heard.mu);
        heard.delivered.push_back(std::move(h));
        heard.cv.notify_all();
      },
      [&](std::string why) {
        std::lock_guard lock(heard.mu);
        heard.refused.push_back(std::move(why));
        heard.cv.notify_all();
      });
}

// A first process listening in a fresh folder; what it hears lands in `heard`.
class FirstInstance : public testing::Test {
 protected:
  // A failed ASSERT here returns from this helper alone, which is why the tests wrap the call in
  // ASSERT_NO_FATAL_FAILURE.
  void listen(const std::string& name) {
    // Only the parent is made here; acquire has to create "instance" itself, so its mode can be
    // checked.
    dir = fresh_dir(name) / "instance";
    InstanceGuard::Role role;
    first = InstanceGuard::acquire(dir, HandOver{{"q"}, "/"}, false, std::chrono::seconds(0), &role, &error);
    ASSERT_EQ(role, InstanceGuard::Role::First) << error;
    serve_into(*first, heard);
  }
  void TearDown() override {
    // Members are destroyed in reverse order, so heard would go before first. Releasing here
    // happens while heard still exists.
    if (first) first->release();
    // dir is still empty when a test was skipped before listen. Otherwise the parent goes, since
    // that is what fresh_dir made.
    if (!dir.empty()) fs::remove_all(dir.parent_path());
  }
  fs::path dir;
  std::unique_ptr<InstanceGuard> first;
  Heard heard;
  std::string error;
};

TEST_F(FirstInstance, TheFirstListensAndALaterLaunchHandsOverAndEnds) {
  ASSERT_NO_FATAL_FAILURE(listen("handover"));
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  pid_t child = ::fork();
  // The child leaves by _exit, so it runs neither the rest of the suite nor the destructors of the
  // guard it inherited through fork. Status 0 means the role was HandedOver and no guard came
  // back.
  if (child == 0) {
    InstanceGuard::Role r;
    std::string e;
    auto g = InstanceGuard::acquire(dir, HandOver{{"q", "notes.md"}, "/work"}, false, std::chrono::seconds(0), &r, &e);
    ::_exit(r == InstanceGuard::Role::HandedOver && !g ? 0 : 3);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(heard.wait_for([&] { return !heard.delivered.empty(); }));
  EXPECT_EQ(heard.delivered[0].args, (std::vector<std::string>{"q", "notes.md"}));
  EXPECT_EQ(heard.delivered[0].cwd, "/work");
}

TEST_F(FirstInstance, APeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to speak as another user";
  ASSERT_NO_FATAL_FAILURE(listen("foreign"));
  // Open the way to the socket, so that only the peer check stands between.
  ::chmod(dir.parent_path().c_str(), 0755);
  ::chmod(dir.c_str(), 0755);
  ::chmod(first->socket_path().c_str(), 0666);

  pid_t child = ::fork();
  if (child == 0) {
    // The group changes first: once the user id is no longer root, the process may not change its
    // group. The exit codes tell the failures apart: 4 for the identity, 5 for the connection, 6
    // for an unexpected answer.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(4);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, first->socket_path().c_str(), sizeof(addr.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) ::_exit(5);
    std::string msg = shell::encode_handover(HandOver{{"q", "/etc/evil.md"}, "/"});
    (void)!::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL);  // the first may have hung up already
    ::shutdown(fd, SHUT_WR);
    char buf[8];
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::_exit(n > 0 ? 6 : 0);  // no acknowledgement for a stranger
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
  ASSERT_TRUE(heard.wait_for([&] { return !heard.refused.empty(); }));
  EXPECT_NE(heard.refused[0].find("another user"), std::string::npos) << heard.refused[0];
  std::lock_guard lock(heard.mu);
  EXPECT_TRUE(heard.delivered.empty());
}

TEST_F(FirstInstance, ABrokenMessageIsRefusedAndTheNextLaunchIsStillHeard) {
  ASSERT_NO_FATAL_FAILURE(listen("broken"));
  int fd = connect_to(first->socket_path());
  ASSERT_GE(fd, 0);
  // args and cwd are valid here; the unknown key "run" alone makes the message refused.
  std::string junk = R"({"args":["q","x"],"cwd":"/","run":"rm -rf"})";
  (void)!::write(fd, junk.data(), junk.size());
  ::shutdown(fd, SHUT_WR);
  char buf[8];
  // Zero is the end of the stream: the first process closed the connection without acknowledging.
  EXPECT_EQ(::read(fd, buf, sizeof buf), 0);
  ::close(fd);
  ASSERT_TRUE(heard.wait_for([&] { return !heard.refused.empty(); }));

  InstanceGuard::Role r;
  auto g = InstanceGuard::acquire(dir, HandOver{{"q", "ok.md"}, "/"}, false, std::chrono::seconds(0), &r, &error);
  EXPECT_EQ(r, InstanceGuard::Role::HandedOver) << error;
  ASSERT_TRUE(heard.wait_for([&] { return !heard.delivered.empty(); }));
  EXPECT_EQ(heard.delivered[0].args[1], "ok.md");
}

TEST_F(FirstInstance, AClientThatDripsHoldsNoOtherLaunchAndIsCutOffAtItsDeadline) {
  ASSERT_NO_FATAL_FAILURE(listen("drip"));
  int fd = connect_to(first->socket_path());
  ASSERT_GE(fd, 0);
  std::atomic<bool> cut_off{false};
  std::thread drip([&] {
    // This message is 34 bytes, so at 300 ms a byte it needs about ten seconds. The deadline has
    // to cover the message as a whole: a longer limit restarted by each byte would never cut it
    // off.
    const std::string msg = shell::encode_handover(HandOver{{"q", "drip.md"}, "/"});
    for (char c : msg) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE would
      // otherwise end the test process.
      if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) {
        cut_off = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  });
  // Gives the slow client time to be connected with its first byte sent before the later launch
  // arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // A later launch meanwhile is heard at once, and once.
  auto started = std::chrono::steady_clock::now();
  InstanceGuard::Role r;
  auto g = InstanceGuard::acquire(dir, HandOver{{"q", "later.md"}, "/"}, false, std::chrono::seconds(0), &r, &error);
  EXPECT_EQ(r, InstanceGuard::Role::HandedOver) << error;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  ASSERT_TRUE(heard.wait_for([&] { return !heard.refused.empty(); }));
  // Joined before the descriptor is closed, so the thread cannot send on a number that is already
  // closed or reused.
  drip.join();
  ::close(fd);
  EXPECT_TRUE(cut_off);
  // Leaves time for a second delivery to show up before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::lock_guard lock(heard.mu);
  EXPECT_NE(heard.refused[0].find("did not arrive in time"), std::string::npos) << heard.refused[0];
  ASSERT_EQ(heard.delivered.size(), 1u);
  EXPECT_EQ(heard.delivered[0].args[1], "later.md");
}

TEST_F(FirstInstance, AMessageOfALaunchThatStoppedWaitingIsNotDelivered) {
  ASSERT_NO_FATAL_FAILURE(listen("gaveup"));
  // Sent whole, then the sender goes before the answer: as a launch whose wait ran out.
  for (int i = 0; i < 3; ++i) {
    int fd = connect_to(first->socket_path());
    ASSERT_GE(fd, 0);
    std::string msg = shell::encode_handover(HandOver{{"q", "gone.md"}, "/"});
    ASSERT_EQ(::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL), static_cast<ssize_t>(msg.size()));
    ::close(fd);
  }
  InstanceGuard::Role r;
  auto g = InstanceGuard::acquire(dir, HandOver{{"q", "kept.md"}, "/"}, false, std::chrono::seconds(0), &r, &error);
  EXPECT_EQ(r, InstanceGuard::Role::HandedOver) << error;
  ASSERT_TRUE(heard.wait_for([&] { return !heard.delivered.empty(); }));
  // A late "gone.md" would arrive in this pause and make the count more than one.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::lock_guard lock(heard.mu);
  ASSERT_EQ(heard.delivered.size(), 1u);
  EXPECT_EQ(heard.delivered[0].args[1], "kept.md");
}

TEST_F(FirstInstance, ARelaunchWaitsForTheOldProcessAndTakesOver) {
  ASSERT_NO_FATAL_FAILURE(listen("takeover"));
  auto& old = first;
  std::thread letting_go([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // TearDown calls release on this same guard again, so release has to accept a repeated call.
    old->release();
  });
  InstanceGuard::Role r;
  // With true and ten seconds, acquire waits out the 300 ms until the release and becomes First;
  // it must not hand over to the process that is leaving.
  auto fresh = InstanceGuard::acquire(dir, HandOver{{"q", "a.md"}, "/"}, true, std::chrono::seconds(10), &r, &error);
  letting_go.join();
  EXPECT_EQ(r, InstanceGuard::Role::First) << error;
  EXPECT_TRUE(fresh);
  std::lock_guard lock(heard.mu);
  EXPECT_TRUE(heard.delivered.empty());  // not swallowed by the old process
}

TEST(InstanceGuard, AFolderOfAnotherUserIsNotUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user";
  auto dir = fresh_dir("owner") / "instance";
  fs::create_directories(dir);
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  InstanceGuard::Role role;
  std::string error;
  auto g = InstanceGuard::acquire(dir, HandOver{{"q"}, "/"}, false, std::chrono::seconds(0), &role, &error);
  // Neither First nor HandedOver: the caller gets no guard and a reason in error.
  EXPECT_EQ(role, InstanceGuard::Role::Unguarded);
  EXPECT_FALSE(g);
  EXPECT_NE(error.find("not a folder of this user"), std::string::npos) << error;
  fs::remove_all(dir.parent_path());
}

}  // namespace
