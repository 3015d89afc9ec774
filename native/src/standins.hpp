#pragma once
// STAND-IN, marked for removal: launch code calls this until the opens-as module lands on main.
#include <string_view>

namespace standin {

bool opens_as_image(std::string_view path);

}  // namespace standin
