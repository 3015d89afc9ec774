/*
 * Turns JSON arguments into typed values and two result records back into JSON. Scalar readers
 * answer the value or throw ArgFault through invalid_type and invalid_value, which word the fault
 * with found_kind. Record readers walk an object's members, collect what they know into optionals,
 * and only then check that the required fields came. A fault in a nested value passes up through
 * the outer readers unchanged.
 */
#include "records.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

using shell::Json;

namespace reader {

std::string found_kind(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    // The parser stores 5 as unsigned and -5 as signed, so both integer cases are needed to print
    // either in full.
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_float: {
      double d = v.get<double>();
      // A whole number keeps its ".0" so it still reads as a fraction.
      std::string text = fmt::format("{}", d);
      // 2.0 may be formatted as "2" and becomes "2.0"; 1.5 and 1e+30 already hold a character of
      // the set and stay as they are.
      if (std::isfinite(d) && text.find_first_of(".eEn") == std::string::npos) text += ".0";
      return fmt::format("floating point `{}`", text);
    }
    // The replace handler keeps dump from throwing on bytes that are not UTF-8, which would hide
    // the fault being reported.
    case Json::value_t::string: return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

void invalid_type(const Json& v, std::string_view expected) {
  throw ArgFault(fmt::format("invalid type: {}, expected {}", found_kind(v), expected));
}

void invalid_value(const Json& v, std::string_view expected) {
  throw ArgFault(fmt::format("invalid value: {}, expected {}", found_kind(v), expected));
}

// Nothing is converted: the number 5 is a type error here, not the text "5".
std::string string(const Json& v) {
  if (!v.is_string()) invalid_type(v, "a string");
  return v.get<std::string>();
}

bool boolean(const Json& v) {
  if (!v.is_boolean()) invalid_type(v, "a boolean");
  return v.get<bool>();
}

namespace {
// A JSON integer within [0, max]; fractions, strings and the rest are type errors, negative and
// too-large integers value errors.
std::uint64_t unsigned_within(const Json& v, std::uint64_t max, std::string_view name) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > max) invalid_value(v, name);
    return n;
  }
  // True for unsigned storage too, so the unsigned branch has to come first: read as int64, a
  // value above that range would turn negative.
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    // This must precede the cast: -1 would become the largest uint64 and pass the limit of u64.
    if (n < 0) invalid_value(v, name);
    // "-0" reads as a signed zero.
    if (static_cast<std::uint64_t>(n) > max) invalid_value(v, name);
    return static_cast<std::uint64_t>(n);
  }
  invalid_type(v, name);
}
}  // namespace

// The limit is checked before the cast, so narrowing loses nothing: 256 is refused as "invalid
// value: integer `256`, expected u8".
std::uint8_t u8(const Json& v) {
  return static_cast<std::uint8_t>(unsigned_within(v, std::numeric_limits<std::uint8_t>::max(), "u8"));
}
std::uint16_t u16(const Json& v) {
  return static_cast<std::uint16_t>(unsigned_within(v, std::numeric_limits<std::uint16_t>::max(), "u16"));
}
std::uint32_t u32(const Json& v) {
  return static_cast<std::uint32_t>(unsigned_within(v, std::numeric_limits<std::uint32_t>::max(), "u32"));
}
std::uint64_t u64(const Json& v) { return unsigned_within(v, std::numeric_limits<std::uint64_t>::max(), "u64"); }

std::vector<std::string> string_list(const Json& v) { return list(v, string); }
std::vector<std::uint8_t> u8_list(const Json& v) { return list(v, u8); }

std::size_t variant(const Json& v, const std::vector<std::string_view>& names) {
  // A unit variant comes as its name, or as the other standard form of a value without data:
  // an object whose one key is the name and whose value is null.
  const Json* unit = nullptr;
  if (v.is_object()) {
    // This refuses the empty object as well, so begin() below has a member to point at.
    if (v.size() != 1) throw ArgFault("invalid value: map, expected map with a single key");
    // From here on a non-null `unit` marks the object form, and the name is the key instead of the
    // string.
    unit = &v.begin().value();
  } else if (!v.is_string()) {
    invalid_type(v, "string or map");
  }
  const std::string& s = unit ? v.begin().key() : v.get_ref<const std::string&>();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (s != names[i]) continue;
    // The value is looked at only once the name has matched: {"quit": 1} is a type error expecting
    // unit, while {"other": 1} is an unknown variant.
    if (unit && !unit->is_null()) invalid_type(*unit, "unit");
    return i;
  }
  std::string expected;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) expected += ", ";
    expected += fmt::format("`{}`", names[i]);
  }
  throw ArgFault(fmt::format("unknown variant `{}`, expected {}", s, names.size() == 1 ? expected : "one of " + expected));
}

}  // namespace reader

namespace {

// Visits the members of a record object in order; unknown members are skipped.
template <class F>
void each_member(const Json& v, std::string_view record, F read_field) {
  // The record's name serves the message alone, as in "invalid type: null, expected struct
  // TrayHome".
  if (!v.is_object()) reader::invalid_type(v, fmt::format("struct {}", record));
  for (auto it = v.begin(); it != v.end(); ++it) read_field(it.key(), it.value());
}

[[noreturn]] void missing_field(std::string_view field) {
  throw ArgFault(fmt::format("missing field `{}`", field));
}

template <class T, class F>
std::optional<T> optional_of(const Json& v, F read) {
  // A null member ends up like an absent one; any other value must satisfy `read`.
  if (v.is_null()) return std::nullopt;
  return read(v);
}

}  // namespace

Reason read_reason(const Json& v) {
  // The index becomes the enumerator, so the names must stand in the order of Reason: "removeHome"
  // is index 1, Reason::RemoveHome.
  return static_cast<Reason>(reader::variant(v, {"userClose", "removeHome", "quit"}));
}

MessageContext read_message_context(const Json& v) {
  MessageContext c;
  each_member(v, "MessageContext", [&](const std::string& k, const Json& m) {
    if (k == "path") c.path = optional_of<std::string>(m, reader::string);
    else if (k == "heading") c.heading = optional_of<std::string>(m, reader::string);
    else if (k == "fromLine") c.fromLine = optional_of<std::uint32_t>(m, reader::u32);
    else if (k == "toLine") c.toLine = optional_of<std::uint32_t>(m, reader::u32);
  });
  return c;
}

SidebarMessage read_sidebar_message(const Json& v) {
  std::optional<std::string> text;
  std::optional<MessageContext> context;
  each_member(v, "SidebarMessage", [&](const std::string& k, const Json& m) {
    if (k == "text") text = reader::string(m);
    else if (k == "context") context = optional_of<MessageContext>(m, read_message_context);
  });
  // Only absence counts as missing: an empty text is accepted, and a null one has already failed
  // in reader::string.
  if (!text) missing_field("text");
  return SidebarMessage{std::move(*text), std::move(context)};
}

RecentEntry read_recent_entry(const Json& v) {
  std::optional<std::string> name, path;
  each_member(v, "RecentEntry", [&](const std::string& k, const Json& m) {
    if (k == "name") name = reader::string(m);
    else if (k == "path") path = reader::string(m);
  });
  if (!name) missing_field("name");
  if (!path) missing_field("path");
  return RecentEntry{std::move(*name), std::move(*path)};
}

TrayHome read_tray_home(const Json& v) {
  std::optional<std::string> root, name;
  std::optional<std::vector<RecentEntry>> files;
  each_member(v, "TrayHome", [&](const std::string& k, const Json& m) {
    // One bad entry in `files` fails the whole TrayHome; an empty array is accepted.
    if (k == "root") root = reader::string(m);
    else if (k == "name") name = reader::string(m);
    else if (k == "files") files = reader::list(m, read_recent_entry);
  });
  // With several fields absent, the first in this order is the one named.
  if (!root) missing_field("root");
  if (!name) missing_field("name");
  if (!files) missing_field("files");
  return TrayHome{std::move(*root), std::move(*name), std::move(*files)};
}

// The JSON library finds to_json by the argument's type when a record is converted to Json, so the
// name and signature must stay.
void to_json(Json& j, const FileContent& v) {
  j = Json::object();
  j["path"] = v.path;
  j["content"] = v.content;
}

void to_json(Json& j, const FileChanged& v) {
  j = Json::object();
  j["path"] = v.path;
  j["exists"] = v.exists;
}
