#pragma once
// Attention rows of agent terminals. This build runs no agent terminals, so the rows stay empty;
// the tray still reads them, so the menu is ready for the day they are fed.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct AttentionRow {
  std::uint64_t terminal = 0;
  std::string home;
  std::string fullName;
  std::uint8_t need = 0;  // 0 replied, 1 done, 2 exited
  std::uint64_t seq = 0;
};

struct AttentionSnapshot {
  std::uint64_t version = 0;
  std::vector<AttentionRow> rows;
};

// Registered by `run`, empty, for the life of the process.
class Attention {
 public:
  AttentionSnapshot snapshot() const {
    std::lock_guard lock(mu_);
    return snap_;
  }

 private:
  mutable std::mutex mu_;
  AttentionSnapshot snap_;
};

// Registered by `run`; hold no data on this build and nothing reads them.
struct WaitSessions {};
struct RevealSessions {};
struct SnapshotState {};
struct FrontendBridge {};
