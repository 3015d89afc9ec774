#pragma once
// Attention rows of agent terminals: one row per session that needs the user. This build runs no
// agent terminals, so nothing but a test puts rows; the tray and the page read them all the same.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/json.hpp"

struct AttentionRow {
  std::uint64_t terminal = 0;
  std::string home;
  std::string fullName;
  std::uint8_t need = 0;  // 0 replied, 1 done, 2 exited
  std::uint64_t seq = 0;
};

struct AttentionSnapshot {
  std::uint64_t version = 0;
  std::vector<AttentionRow> rows;  // seq descending
};

void to_json(shell::Json& j, const AttentionRow& r);
void to_json(shell::Json& j, const AttentionSnapshot& s);

// Newest first; rows of equal seq keep their order.
void sort_attention_rows(std::vector<AttentionRow>& rows);

// Registered by `run`, empty at version 0, for the life of the process. Rows and version share
// one lock, which is never held together with the tray's.
class Attention {
 public:
  AttentionSnapshot snapshot() const;
  // Removes the terminal's row; answers the snapshot with the raised version when there was one.
  std::optional<AttentionSnapshot> remove(std::uint64_t terminal);
  // Inserts or replaces the terminal's row; answers the snapshot with the raised version.
  AttentionSnapshot put(AttentionRow row);
  // Who shows the rows besides the page (the tray, once built): told after every change.
  void on_change(std::function<void(shell::App&)> listener);
  void changed(shell::App& app) const;

 private:
  AttentionSnapshot snapshot_locked() const;
  mutable std::mutex mu_;
  std::map<std::uint64_t, AttentionRow> rows_;
  std::uint64_t version_ = 0;
  std::function<void(shell::App&)> listener_;  // under mu_; called without it
};

// The bodies of session_attention and session_attention_seen.
AttentionSnapshot session_attention(const Attention& attention);
void session_attention_seen(shell::App& app, Attention& attention, std::uint64_t terminal);

// A producer's one road in: the row is stored, the page told and the tray rebuilt. Nothing on
// this build calls it but tests.
void put_attention_row(shell::App& app, Attention& attention, AttentionRow row);

// Registered by `run`; hold no data on this build and nothing reads them.
struct WaitSessions {};
struct RevealSessions {};
struct SnapshotState {};
struct FrontendBridge {};
