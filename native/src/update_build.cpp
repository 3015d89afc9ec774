/*
 * Turns the build setting QUILLORY_IN_PLACE_UPDATES into a function that other code can call.
 */
#include "update_sources.hpp"

bool updates_in_place() { return QUILLORY_IN_PLACE_UPDATES; }
