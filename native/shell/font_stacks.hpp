#pragma once
// The page's font lists, trimmed to the families this machine has. The web engine looks every
// name of a list up through fontconfig, once for each weight, slant and size it draws, and on
// Linux most names of the lists (families of other systems) are missing: about 40 ms of the
// first layout went to those misses. It skips a missing name anyway, so leaving such names out
// draws the same fonts.
#include <functional>
#include <string>
#include <string_view>

namespace shell {

// Whether a family (unquoted, as written) is one the page's lists keep.
using FamilyCheck = std::function<bool(std::string_view family)>;

// `html` with the lists of the `--ql-font-*` properties in its `<style id="ql-font-stacks">`
// block trimmed: a CSS generic family is always kept, another name only where `has` says so; a
// list that would keep nothing, and everything outside the block, stays as written.
std::string trim_font_stacks(std::string html, const FamilyCheck& has);

// Whether the web engine would find fonts for the family: fontconfig holds fonts of it, or of a
// family its configuration binds strongly to the name (a metric alias), directly or through the
// engine's other name for it (Courier New for Courier, Arial for Helvetica, Times New Roman for
// Times). Safe from any thread.
bool fontconfig_has_family(std::string_view family);

}  // namespace shell
