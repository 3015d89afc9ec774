# Writes the file IN as a C++ byte array (byte for byte) into OUT, read by NS::FN().
file(READ ${IN} HEX HEX)
string(LENGTH "${HEX}" LEN)
math(EXPR N "${LEN} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," BYTES "${HEX}")
file(WRITE ${OUT} "// Generated from ${IN}; do not edit.\n#include <string_view>\nnamespace ${NS} {\nstatic const unsigned char kText[] = {${BYTES} 0};\nstd::string_view ${FN}() { return {reinterpret_cast<const char*>(kText), ${N}}; }\n}\n")
