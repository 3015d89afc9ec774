#pragma once
// Update tests' own world: a certificate authority and server certificates made with openssl at
// test time, minisign keys and signatures from Debian's minisign, packages made with tar, and a
// scripted HTTPS server on 127.0.0.1 trusted only through the test's CA file.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sodium.h>

#include "temp_folder.hpp"

namespace update_test {

namespace fs = std::filesystem;

inline void sh(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// A certificate authority of the test's own, and a server certificate for 127.0.0.1 it signed.
class TestCa {
 public:
  TestCa() {
    auto d = dir_.path().string();
    sh("cd " + d +
       " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem"
       " -days 2 -subj '/CN=Quillory test CA' -addext basicConstraints=critical,CA:TRUE"
       " -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null"
       " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr"
       " -subj '/CN=127.0.0.1' 2>/dev/null"
       " && printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\nextendedKeyUsage=serverAuth\\n' > ext"
       " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2"
       " -extfile ext 2>/dev/null");
  }
  fs::path ca_file() const { return dir_ / "ca.pem"; }
  fs::path cert_file() const { return dir_ / "server.pem"; }
  fs::path key_file() const { return dir_ / "server.key"; }

 private:
  TempFolder dir_;
};

// A minisign key pair without a password.
class SigningKey {
 public:
  SigningKey() { sh("cd " + dir_.path().string() + " && minisign -G -W -p key.pub -s key.sec >/dev/null"); }
  // plugins.updater.pubkey: the base64 of the public-key file.
  std::string pubkey() const { return base64(read_text(dir_ / "key.pub")); }
  // The .minisig text of `content` with the trusted comment; `legacy` signs without prehashing.
  std::string sign(std::string_view content, const std::string& trusted, bool legacy = false) const {
    write_text(dir_ / "signed", content);
    fs::remove(dir_ / "signed.minisig");
    sh("cd " + dir_.path().string() + " && minisign -S " + (legacy ? "-l " : "") + "-s key.sec -m signed -t '" +
       trusted + "' >/dev/null");
    return read_text(dir_ / "signed.minisig");
  }

 private:
  TempFolder dir_;
};

// Where the tests' servers serve the manifest: the mirror at its root, the release host as the
// latest release's download.
inline const std::string kMirror = "/m/latest-v2.json";
inline const std::string kGithub = "/g/releases/latest/download/latest-v2.json";

// Every file and folder under `root` with its mode and, for a file, its bytes.
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st;
    ::lstat(e.path().c_str(), &st);
    out[fs::relative(e.path(), root).string()] =
        (e.is_regular_file() ? read_text(e.path()) : std::string("<dir>")) + "|" + std::to_string(st.st_mode & 07777);
  }
  return out;
}

// A gzip-compressed tar of `files` (path → content) laid out as given, made with tar.
inline std::string make_package(const std::map<std::string, std::string>& files, const std::string& tar_flags = "") {
  TempFolder t;
  for (const auto& [path, content] : files) {
    fs::create_directories((t / "tree" / path).parent_path());
    write_text(t / "tree" / path, content);
  }
  fs::create_directories(t / "tree");
  sh("tar -C " + (t / "tree").string() + " --sort=name " + tar_flags + " -czf " + (t / "p.tar.gz").string() + " .");
  return read_text(t / "p.tar.gz");
}

// What the server does with one request.
struct Reply {
  Reply(int s = 200, std::string b = "", std::vector<std::string> h = {}, std::chrono::milliseconds d = {})
      : status(s), body(std::move(b)), headers(std::move(h)), delay(d) {}
  int status;
  std::string body;
  std::vector<std::string> headers;          // extra header lines
  std::chrono::milliseconds delay;           // before the status line
  std::size_t chunk = 0;                     // paced body: this many bytes every `gap`
  std::chrono::milliseconds gap{0};
  std::optional<std::size_t> stall_after;    // send this much of the body, then hold the line
};

inline std::string body_of(const std::string& path, const std::map<std::string, std::string>& routes) {
  auto it = routes.find(path);
  return it == routes.end() ? std::string() : it->second;
}

// An HTTPS server on 127.0.0.1 answering every GET from a script; it remembers the paths asked.
class ScriptedServer {
 public:
  using Handler = std::function<Reply(const std::string& path)>;
  ScriptedServer(const TestCa& ca, Handler handler) : handler_(std::move(handler)) {
    ::signal(SIGPIPE, SIG_IGN);
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, ca.cert_file().c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, ca.key_file().c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("server certificate");
    fd_ = listen_loopback(port_);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~ScriptedServer() {
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
    ::close(fd_);
    SSL_CTX_free(ctx_);
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<std::string> paths() const {
    std::lock_guard lock(mu_);
    return paths_;
  }

  static int listen_loopback(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("listen");
    port = ntohs(a.sin_port);
    return fd;
  }

 private:
  void accept_loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::lock_guard lock(mu_);
      threads_.emplace_back([this, c] { serve(c); });
    }
  }

  // Sleeps in short steps; false once the server stops.
  bool pause(std::chrono::milliseconds d) {
    auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until) {
      if (stop_) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !stop_;
  }

  void serve(int c) {
    timeval tv{5, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, c);
    std::string req;
    if (SSL_accept(ssl) == 1) {
      char buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos) {
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
      }
    }
    auto sp1 = req.find(' ');
    auto sp2 = sp1 == std::string::npos ? sp1 : req.find(' ', sp1 + 1);
    if (sp2 != std::string::npos) {
      std::string path = req.substr(sp1 + 1, sp2 - sp1 - 1);
      {
        std::lock_guard lock(mu_);
        paths_.push_back(path);
      }
      answer(ssl, handler_(path));
    }
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ::close(c);
  }

  void answer(SSL* ssl, const Reply& r) {
    if (!pause(r.delay)) return;
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " Scripted\r\nContent-Length: " +
                       std::to_string(r.body.size()) + "\r\nConnection: close\r\n";
    for (const auto& h : r.headers) head += h + "\r\n";
    head += "\r\n";
    if (SSL_write(ssl, head.data(), static_cast<int>(head.size())) <= 0) return;
    std::size_t limit = r.stall_after.value_or(r.body.size());
    std::size_t step = r.chunk ? r.chunk : (1 << 16);
    for (std::size_t at = 0; at < limit;) {
      std::size_t n = std::min(step, limit - at);
      if (SSL_write(ssl, r.body.data() + at, static_cast<int>(n)) <= 0) return;
      at += n;
      if (r.chunk && !pause(r.gap)) return;
    }
    if (r.stall_after) pause(std::chrono::hours(1));  // holds the line until the server stops
  }

  Handler handler_;
  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<std::thread> threads_;
  std::vector<std::string> paths_;
};

// A plain TCP listener that only counts the connections made to it.
class CountingListener {
 public:
  CountingListener() {
    fd_ = ScriptedServer::listen_loopback(port_);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) ++count_, ::close(c);
      }
    });
  }
  ~CountingListener() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int connections() const { return count_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> count_{0};
  std::thread thread_;
};

}  // namespace update_test
