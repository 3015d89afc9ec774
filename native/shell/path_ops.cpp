/*
 * Answers path questions on the text alone; only "resolve" asks the system, for the current
 * folder. A command name and its JSON arguments go into run, which checks the arguments, works on
 * the string and returns either a Json answer or a plain string with the error. Symbolic links are
 * not followed, and a path need not exist.
 */
#include "shell/path_ops.hpp"

#include <unistd.h>

#include <vector>

namespace shell::path_ops {
namespace {

std::string arg_string(const Json& args, const char* key, std::string* error) {
  // The contains test must come first: indexing a const Json with a missing key is undefined.
  // Callers check the error and not the result, since an empty string is a valid argument.
  if (!args.contains(key) || !args[key].is_string()) {
    *error = std::string("invalid args `") + key + "`: expected a string";
    return {};
  }
  return args[key].get<std::string>();
}

std::vector<std::string> arg_strings(const Json& args, const char* key, std::string* error) {
  std::vector<std::string> out;
  if (!args.contains(key) || !args[key].is_array()) {
    *error = std::string("invalid args `") + key + "`: expected a list of strings";
    return out;
  }
  for (const auto& v : args[key]) {
    if (!v.is_string()) {
      *error = std::string("invalid args `") + key + "`: expected a list of strings";
      // One wrong element refuses the whole list; the strings read so far are not returned.
      return {};
    }
    out.push_back(v.get<std::string>());
  }
  return out;
}

std::string strip_trailing_slashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// "/a/b/" gives "b"; the root has no last name and gives an empty string.
std::string base_of(const std::string& path) {
  std::string p = strip_trailing_slashes(path);
  if (p == "/") return "";
  auto at = p.rfind('/');
  return at == std::string::npos ? p : p.substr(at + 1);
}

std::string join_all(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    // A leading slash in a later part does not start the path over: "/a" and "/b" join to "/a/b",
    // as normalize drops the doubled slash. No parts at all give ".".
    if (out.empty() || part.front() == '/') {
      out = out.empty() ? part : out + "/" + part;
    } else {
      out += "/" + part;
    }
  }
  return normalize(out);
}

}  // namespace

std::string normalize(const std::string& path) {
  if (path.empty()) return ".";
  bool absolute = path.front() == '/';
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string seg = path.substr(start, end - start);
    if (seg.empty() || seg == ".") {
    } else if (seg == "..") {
      // ".." removes the name before it. With none left, it is dropped at the root but kept in a
      // relative path: "/a/../../b" gives "/b", "a/../../b" gives "../b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(seg);
      }
    } else {
      parts.push_back(seg);
    }
    start = end + 1;
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
  return out.empty() ? "." : out;
}

// Ask this before run, which treats a name it does not recognize as "dirname". A new command needs
// an entry here and a branch there.
bool handles(const std::string& c) {
  return c == "basename" || c == "dirname" || c == "extname" || c == "is_absolute" || c == "join" ||
         c == "normalize" || c == "resolve";
}

Outcome run(const std::string& c, const Json& args) {
  std::string error;
  if (c == "join" || c == "resolve") {
    auto paths = arg_strings(args, "paths", &error);
    if (!error.empty()) return error;
    if (c == "resolve") {
      char cwd[4096];
      std::vector<std::string> all;
      if (getcwd(cwd, sizeof cwd)) all.emplace_back(cwd);
      all.insert(all.end(), paths.begin(), paths.end());
      return Json(join_all(all));
    }
    return Json(join_all(paths));
  }
  std::string path = arg_string(args, "path", &error);
  if (!error.empty()) return error;
  if (c == "normalize") return Json(normalize(path));
  if (c == "is_absolute") return Json(!path.empty() && path.front() == '/');
  if (c == "basename") {
    std::string base = base_of(path);
    if (args.contains("ext") && args["ext"].is_string()) {
      std::string ext = args["ext"].get<std::string>();
      // The base must be longer than the suffix, so a name is never cut to nothing: "a.txt"
      // without ".txt" is "a", but ".txt" stays whole.
      if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext)) base.resize(base.size() - ext.size());
    }
    return Json(base);
  }
  if (c == "extname") {
    std::string base = base_of(path);
    auto dot = base.rfind('.');
    // A leading dot marks a hidden file, not an extension: ".profile" fails here, while "a.tar.gz"
    // gives "gz".
    if (dot == std::string::npos || dot == 0) return std::string("the path has no extension");
    return Json(base.substr(dot + 1));
  }
  // dirname
  std::string p = strip_trailing_slashes(path);
  auto at = p.rfind('/');
  if (at == std::string::npos) return Json(".");
  // The only slash left is the root's, so "/a" gives "/" where cutting at 0 would give an empty
  // string.
  if (at == 0) return Json("/");
  return Json(p.substr(0, at));
}

}  // namespace shell::path_ops
