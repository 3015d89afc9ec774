#pragma once
// Registered by the set-up step; holds no data on this build. The watch debouncer's callback
// looks it up and does nothing else.
struct ChangeWaitRegistry {};
