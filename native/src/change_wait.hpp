#pragma once
// Registered by the set-up step; holds no data on this build: nothing waits for a watched file
// to settle.
struct ChangeWaitRegistry {};
