// Each worker of an end-to-end run has a display, a window manager and a session bus of its own
// (e2e/run.sh starts them): VITEST_POOL_ID, from 1, picks the worker's. Everything the tests start
// inherits them.
const displays = (process.env.E2E_DISPLAYS ?? "").split(" ").filter(Boolean);
const buses = (process.env.E2E_BUSES ?? "").split("\n").filter(Boolean);
const worker = Math.max(1, Number(process.env.VITEST_POOL_ID ?? "1"));
if (displays.length > 0) process.env.DISPLAY = displays[(worker - 1) % displays.length];
if (buses.length > 0) process.env.DBUS_SESSION_BUS_ADDRESS = buses[(worker - 1) % buses.length];
