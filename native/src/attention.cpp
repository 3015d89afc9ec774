/*
 * Keeps one row per terminal in a map behind a mutex and hands out sorted copies of it. A put, or
 * a remove that finds its row, raises the version and takes its snapshot under the same lock, so a
 * version and its rows belong together. The free functions then emit that snapshot and call the
 * listener.
 */
#include "attention.hpp"

#include <algorithm>

using shell::Json;

namespace {
const char* need_text(std::uint8_t need) {
  switch (need) {
    case 1:
      return "done";
    case 2:
      return "exited";
    default:
      return "replied";
  }
}

// The event and the rebuild go out after the lock is released.
void announce(shell::App& app, const Attention& attention, const AttentionSnapshot& snap) {
  (void)app.emit("ql:session-attention", Json(snap));
  attention.changed(app);
}
}  // namespace

void to_json(Json& j, const AttentionRow& r) {
  j = Json{{"terminal", r.terminal}, {"home", r.home}, {"fullName", r.fullName}, {"need", need_text(r.need)}, {"seq", r.seq}};
}

void to_json(Json& j, const AttentionSnapshot& s) {
  Json rows = Json::array();
  for (const auto& r : s.rows) rows.push_back(Json(r));
  j = Json{{"version", s.version}, {"rows", std::move(rows)}};
}

void sort_attention_rows(std::vector<AttentionRow>& rows) {
  auto newer = [](const AttentionRow& a, const AttentionRow& b) { return a.seq > b.seq; };
  // Both ways are stable; up to 20 rows are sorted in place by insertion. A swap needs a strictly
  // greater seq, so 3, 5, 5 becomes 5, 5, 3 with the fives in their old order.
  if (rows.size() > 20) {
    std::stable_sort(rows.begin(), rows.end(), newer);
    return;
  }
  for (std::size_t i = 1; i < rows.size(); ++i)
    for (std::size_t k = i; k > 0 && newer(rows[k], rows[k - 1]); --k) std::swap(rows[k], rows[k - 1]);
}

AttentionSnapshot Attention::snapshot_locked() const {
  AttentionSnapshot s;
  s.version = version_;
  s.rows.reserve(rows_.size());
  // The map runs by ascending terminal, which therefore decides between rows of equal seq.
  for (const auto& [id, row] : rows_) s.rows.push_back(row);
  sort_attention_rows(s.rows);
  return s;
}

AttentionSnapshot Attention::snapshot() const {
  std::lock_guard lock(mu_);
  return snapshot_locked();
}

std::optional<AttentionSnapshot> Attention::remove(std::uint64_t terminal) {
  std::lock_guard lock(mu_);
  // Without a row the version stays put, and session_attention_seen then announces nothing.
  if (rows_.erase(terminal) == 0) return std::nullopt;
  ++version_;
  return snapshot_locked();
}

AttentionSnapshot Attention::put(AttentionRow row) {
  std::lock_guard lock(mu_);
  rows_[row.terminal] = std::move(row);
  ++version_;
  return snapshot_locked();
}

void Attention::on_change(std::function<void(shell::App&)> listener) {
  std::lock_guard lock(mu_);
  listener_ = std::move(listener);
}

void Attention::changed(shell::App& app) const {
  std::function<void(shell::App&)> listener;
  {
    std::lock_guard lock(mu_);
    // Copied so that it runs unlocked: a listener calling snapshot() would otherwise lock mu_
    // twice, and a concurrent on_change could replace the function during its call.
    listener = listener_;
  }
  if (listener) listener(app);
}

AttentionSnapshot session_attention(const Attention& attention) { return attention.snapshot(); }

void session_attention_seen(shell::App& app, Attention& attention, std::uint64_t terminal) {
  auto snap = attention.remove(terminal);
  if (snap) announce(app, attention, *snap);
}

void put_attention_row(shell::App& app, Attention& attention, AttentionRow row) {
  announce(app, attention, attention.put(std::move(row)));
}
