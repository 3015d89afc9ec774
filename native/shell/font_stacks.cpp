#include "shell/font_stacks.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <utility>
#include <vector>

namespace shell {

namespace {
constexpr std::string_view kOpen = "<style id=\"ql-font-stacks\">";
constexpr std::string_view kClose = "</style>";
constexpr std::string_view kPrefix = "--ql-font-";

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool is_generic(std::string_view name) {
  static constexpr std::array<std::string_view, 13> kGeneric = {
      "serif",   "sans-serif",    "monospace",    "cursive",    "fantasy", "system-ui", "ui-serif",
      "ui-sans-serif", "ui-monospace", "ui-rounded", "emoji",   "math",      "fangsong"};
  return std::any_of(kGeneric.begin(), kGeneric.end(), [&](std::string_view g) { return same_ignoring_case(g, name); });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The list's entries as written, split at the commas outside quotes; empty when a quote is left open.
std::vector<std::string_view> entries(std::string_view list) {
  std::vector<std::string_view> out;
  char quote = 0;
  size_t from = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    char c = list[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ',') {
      out.push_back(trim(list.substr(from, i - from)));
      from = i + 1;
    }
  }
  if (quote) return {};
  out.push_back(trim(list.substr(from)));
  return out;
}

// The family an entry names: a quoted string without its quotes, identifiers joined by one space.
std::string family_of(std::string_view entry) {
  if (entry.size() >= 2 && (entry.front() == '"' || entry.front() == '\'') && entry.back() == entry.front())
    return std::string(entry.substr(1, entry.size() - 2));
  std::string out;
  bool space = false;
  for (char c : entry) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

std::string trimmed_list(std::string_view list, const FamilyCheck& has) {
  auto all = entries(list);
  std::string out;
  bool kept_any = false;
  for (auto e : all) {
    // A function (a variable, a value left to the page) is not a name to look up.
    if (e.empty() || e.find('(') != std::string_view::npos) return std::string(list);
    std::string family = family_of(e);
    if (!is_generic(family) && !has(family)) continue;
    if (kept_any) out += ", ";
    out += e;
    kept_any = true;
  }
  return kept_any ? out : std::string(list);
}
}  // namespace

std::string trim_font_stacks(std::string html, const FamilyCheck& has) {
  size_t open = html.find(kOpen);
  if (open == std::string::npos) return html;
  size_t body = open + kOpen.size();
  size_t close = html.find(kClose, body);
  if (close == std::string::npos) return html;
  std::string_view css(html.data() + body, close - body);
  std::string out;
  size_t at = 0;
  // Each "--ql-font-name: list" up to its ";" or the rule's "}".
  while (true) {
    size_t name = css.find(kPrefix, at);
    if (name == std::string_view::npos) break;
    size_t colon = css.find(':', name);
    if (colon == std::string_view::npos) break;
    size_t end = css.find_first_of(";}", colon);
    if (end == std::string_view::npos) end = css.size();
    out.append(css.substr(at, colon + 1 - at));
    out += trimmed_list(css.substr(colon + 1, end - colon - 1), has);
    at = end;
  }
  out.append(css.substr(at));
  html.replace(body, close - body, out);
  return html;
}

namespace {
bool holds_fonts_of(FcConfig* config, const FcChar8* family) {
  FcPattern* pattern = FcPatternBuild(nullptr, FC_FAMILY, FcTypeString, family, nullptr);
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* fonts = pattern && objects ? FcFontList(config, pattern, objects) : nullptr;
  bool found = fonts && fonts->nfont > 0;
  if (fonts) FcFontSetDestroy(fonts);
  if (objects) FcObjectSetDestroy(objects);
  if (pattern) FcPatternDestroy(pattern);
  return found;
}

// As the web engine asks: the family's own fonts, else those of a family the configuration puts
// before its last strong substitute of the name (a metric alias such as Liberation Mono for
// Courier New).
bool answered(FcConfig* config, const std::string& name) {
  const auto* text = reinterpret_cast<const FcChar8*>(name.c_str());
  if (holds_fonts_of(config, text)) return true;
  FcPattern* pattern = FcPatternBuild(nullptr, FC_FAMILY, FcTypeString, text, nullptr);
  if (!pattern) return true;
  std::vector<std::string> families;
  size_t through_strong = 0;  // the families up to the last strong one
  if (FcConfigSubstitute(config, pattern, FcMatchPattern)) {
    FcValue value;
    FcValueBinding binding;
    for (int i = 0; FcPatternGetWithBinding(pattern, FC_FAMILY, i, &value, &binding) == FcResultMatch; ++i) {
      if (value.type != FcTypeString) continue;
      families.emplace_back(reinterpret_cast<const char*>(value.u.s));
      if (binding != FcValueBindingWeak) through_strong = families.size();
    }
  }
  FcPatternDestroy(pattern);
  auto strong_end = families.begin() + static_cast<std::ptrdiff_t>(through_strong);
  return std::any_of(families.begin(), strong_end, [&](const std::string& f) {
    return !same_ignoring_case(f, name) && holds_fonts_of(config, reinterpret_cast<const FcChar8*>(f.c_str()));
  });
}

// The names the web engine tries again under another when the first finds nothing.
std::string_view alternate_of(std::string_view family) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kPairs = {{
      {"Courier", "Courier New"}, {"Courier New", "Courier"}, {"Times", "Times New Roman"},
      {"Times New Roman", "Times"}, {"Arial", "Helvetica"}, {"Helvetica", "Arial"}}};
  for (const auto& [a, b] : kPairs)
    if (same_ignoring_case(a, family)) return b;
  return {};
}
}  // namespace

bool fontconfig_has_family(std::string_view family) {
  if (family.empty()) return false;
  FcConfig* config = FcConfigGetCurrent();
  if (!config) return true;  // nothing to ask: keep the name
  if (answered(config, std::string(family))) return true;
  std::string_view other = alternate_of(family);
  return !other.empty() && answered(config, std::string(other));
}

}  // namespace shell
