/*
 * Looks up argument keys and builds the texts thrown as ArgRejection when a key or a state cannot
 * be had.
 */
#include "call.hpp"

#include <fmt/format.h>

using shell::Json;

const Json* Call::find(std::string_view key) const {
  // Arguments that are no object count as having no keys: a required key is then missing, an
  // optional one nullopt. The pointer answered below points into req_.args, so it lasts only as
  // long as those stay unchanged.
  if (!req_.args.is_object()) return nullptr;
  auto it = req_.args.find(key);
  return it == req_.args.end() ? nullptr : &*it;
}

void Call::missing(std::string_view key) const {
  throw ArgRejection(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key,
                                 req_.cmd, req_.cmd, key));
}

void Call::bad(std::string_view key, const ArgFault& f) const {
  throw ArgRejection(fmt::format("invalid args `{}` for command `{}`: {}", key, req_.cmd, f.what()));
}

void Call::fail_state(std::string_view param) const {
  throw ArgRejection(fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command",
      param, req_.cmd));
}

Json Call::any(std::string_view key) {
  const Json* v = find(key);
  if (!v) missing(key);
  return *v;
}

void Call::not_built() { fail(CmdError("NOT_BUILT").with_param("command", req_.cmd)); }
