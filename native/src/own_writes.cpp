#include "own_writes.hpp"

#include <sodium.h>

#include <mutex>
#include <unordered_map>

#include "paths.hpp"

ContentHash content_hash(std::string_view bytes) {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  ContentHash h{};
  crypto_hash_sha256(h.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return h;
}

namespace own_writes {
namespace {

// The first look that finds anything but the own write ends it, so the same bytes written back
// later by another program are a change like any other.
struct Entry {
  std::optional<ContentHash> known;    // last read or written
  bool own = false;                    // `known` is the own write and nothing else was seen since
  std::optional<ContentHash> pending;  // a write on its way
  bool seen_other = false;             // something else was seen while it was made
  bool forgotten = false;              // its echo is no longer listened for
};

std::mutex mu;
std::unordered_map<std::string, Entry> entries;

void other_seen_locked(Entry& e) {
  if (e.pending) e.seen_other = true;
  else e.own = false;
}

}  // namespace

void note_read(const std::string& key, const ContentHash& bytes) {
  std::lock_guard lock(mu);
  Entry& e = entries[key];
  if (e.known != bytes) e.own = false;
  e.known = bytes;
}

void begin(const std::string& key, const ContentHash& bytes) {
  std::lock_guard lock(mu);
  Entry& e = entries[key];
  e.own = false;
  e.pending = bytes;
  e.seen_other = false;
  e.forgotten = false;
}

void end(const std::string& key, bool written) {
  ContentHash bytes;
  {
    std::lock_guard lock(mu);
    auto it = entries.find(key);
    if (it == entries.end() || !it->second.pending) return;
    Entry& e = it->second;
    bytes = *e.pending;
    e.pending.reset();
    if (written) e.known = bytes;
    e.own = written && !e.forgotten && !e.seen_other;
    if (!written || e.forgotten || !e.seen_other) return;
    e.pending = bytes;  // still on its way for the watcher until the file was looked at
  }
  // Another change came while the write was made: the file tells whether it came after it.
  std::string now;
  std::optional<ContentHash> seen;
  if (!read_bytes(key, now)) seen = content_hash(now);
  std::lock_guard lock(mu);
  Entry& e = entries[key];
  if (e.pending != bytes) return;  // another write began meanwhile
  e.pending.reset();
  e.own = !e.forgotten && seen == bytes;
  e.seen_other = false;
}

bool is_echo(const std::string& key, const ContentHash& seen) {
  std::lock_guard lock(mu);
  auto it = entries.find(key);
  if (it == entries.end()) return false;
  Entry& e = it->second;
  bool echo = e.pending ? !e.forgotten && *e.pending == seen : e.own && e.known == seen;
  if (!echo) other_seen_locked(e);
  return echo;
}

void seen_other(const std::string& key) {
  std::lock_guard lock(mu);
  if (auto it = entries.find(key); it != entries.end()) other_seen_locked(it->second);
}

void forget_echo(const std::string& key) {
  std::lock_guard lock(mu);
  auto it = entries.find(key);
  if (it == entries.end()) return;
  it->second.own = false;
  it->second.forgotten = it->second.pending.has_value();
}

bool has_echo(const std::string& key) {
  std::lock_guard lock(mu);
  auto it = entries.find(key);
  return it != entries.end() && (it->second.own || (it->second.pending && !it->second.forgotten));
}

std::optional<ContentHash> known(const std::string& key) {
  std::lock_guard lock(mu);
  auto it = entries.find(key);
  return it == entries.end() ? std::nullopt : it->second.known;
}

}  // namespace own_writes
