#pragma once
// What the program last read from or wrote to each file, and whether the file still holds the
// program's own last write: the one record that both the watcher's echo rule and the save's
// check before replacing a file read. Keys are normalized paths; the record is the process's.
#include <array>
#include <optional>
#include <string>
#include <string_view>

// SHA-256 of the bytes: tells the program's own writes from anyone else's.
using ContentHash = std::array<unsigned char, 32>;
ContentHash content_hash(std::string_view bytes);

namespace own_writes {

// The file was read holding bytes of this hash (or made empty): what a later save compares
// the file with. An own write it does not match no longer describes the file.
void note_read(const std::string& key, const ContentHash& bytes);

// A write of these bytes begins: until it ends, what is seen may be the file before it.
void begin(const std::string& key, const ContentHash& bytes);
// The write begun last ended, on disk (`written`) or not made. Written, its bytes are the
// file's as the program knows it; they are its own write while nothing else was seen, or, when
// something was seen meanwhile, when the file holds them still.
void end(const std::string& key, bool written);

// The watcher sees the file holding these bytes: true when they are the program's own last
// write (an echo). Anything else ends the own write; while it is on its way the end of the
// write looks again.
bool is_echo(const std::string& key, const ContentHash& seen);
// The watcher sees the file gone or unreadable: as is_echo with bytes that are no one's.
void seen_other(const std::string& key);
// No one listens for the file's echoes any more: its own write is forgotten. What was read or
// written stays known to the save's check.
void forget_echo(const std::string& key);
// An own write is recorded: on its way, or still what the file holds.
bool has_echo(const std::string& key);

// The bytes last read from or written to the file, if the program knows any.
std::optional<ContentHash> known(const std::string& key);

}  // namespace own_writes
