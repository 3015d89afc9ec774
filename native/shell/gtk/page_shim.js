// Injected at document start into the top frame of window `main`: the page interface.
// Shell events beside the program's own: "window:theme-changed" with "light" or "dark".
(() => {
  if (window.__QUILLORY__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillory;
  if (!handler) return;
  // Written in by the shell for each web view; requests without it are refused.
  const pageKey = "__QUILLORY_PAGE_KEY__";
  const listeners = new Map();
  const beforeQuit = new Set();

  // Long string arguments (a document being saved) go beside the request's JSON, not inside it:
  // escaping a megabyte here and parsing it in the shell cost more than the write itself. Only
  // well-formed ones: the shell's conversion would cut a text at a lone surrogate, where the JSON
  // form refuses the request.
  const PART_MIN = 65536;
  const sendsApart = (v) =>
    typeof v === "string" && v.length >= PART_MIN && typeof v.isWellFormed === "function" && v.isWellFormed();

  function message(cmd, args) {
    const names = [];
    if (typeof args === "object" && !Array.isArray(args)) {
      for (const name of Object.keys(args)) if (sendsApart(args[name])) names.push(name);
    }
    if (names.length === 0) return JSON.stringify({ cmd: String(cmd), args, key: pageKey });
    const rest = Object.assign({}, args);
    for (const name of names) delete rest[name];
    const head = JSON.stringify({ cmd: String(cmd), args: rest, key: pageKey, parts: names });
    return [head, ...names.map((name) => args[name])];
  }

  // The shell's answer: its JSON text, or an array of that text and the long texts of the answer
  // it names under "parts", which came beside the JSON as long arguments go.
  function answer(reply) {
    if (typeof reply === "string") return JSON.parse(reply);
    const malformed = "malformed reply";
    if (!Array.isArray(reply) || typeof reply[0] !== "string") throw malformed;
    const env = JSON.parse(reply[0]);
    const names = env && env.parts;
    const ok = env && env.ok;
    if (!Array.isArray(names) || names.length !== reply.length - 1 || typeof ok !== "object" || ok === null) {
      throw malformed;
    }
    names.forEach((name, i) => {
      const part = reply[i + 1];
      if (typeof name !== "string" || typeof part !== "string" || Object.prototype.hasOwnProperty.call(ok, name)) {
        throw malformed;
      }
      Object.defineProperty(ok, name, { value: part, enumerable: true, writable: true, configurable: true });
    });
    delete env.parts;
    return env;
  }

  function invoke(cmd, args) {
    let text;
    try {
      text = message(cmd, args === undefined || args === null ? {} : args);
    } catch (e) {
      return Promise.reject(String(e));
    }
    return handler.postMessage(text).then((reply) => {
      const env = answer(reply);
      if (Object.prototype.hasOwnProperty.call(env, "ok")) return env.ok;
      throw env.err;
    });
  }

  function listen(event, fn) {
    const name = String(event);
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    const entry = { fn };
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  }

  function convertFileSrc(path) {
    return "asset://localhost/" + encodeURIComponent(String(path));
  }

  function onBeforeQuit(fn) {
    const entry = { fn };
    beforeQuit.add(entry);
    return () => beforeQuit.delete(entry);
  }

  // An element marked data-ql-drag-region moves the window when it is pressed itself; a double
  // click maximizes or restores it. Its children (tabs, buttons, text) keep their own presses.
  const inDragRegion = (ev) => ev.target instanceof Element && ev.target.hasAttribute("data-ql-drag-region");
  window.addEventListener("mousedown", (ev) => {
    if (ev.button !== 0 || ev.detail > 1 || !inDragRegion(ev)) return;
    invoke("plugin:window|start_dragging").catch(() => {});
  });
  window.addEventListener("dblclick", (ev) => {
    if (ev.button !== 0 || !inDragRegion(ev)) return;
    invoke("plugin:window|internal_toggle_maximize").catch(() => {});
  });

  Object.defineProperty(window, "__QUILLORY_EVENT__", {
    value: (name, payload) => {
      const set = listeners.get(name);
      if (!set) return;
      for (const entry of [...set]) {
        try {
          entry.fn({ event: name, payload });
        } catch (e) {
          console.error("[qlr] event listener:", e);
        }
      }
    },
  });
  // The shell's mark behind the keys it has handed the page before a quit (Ctrl+Alt+Shift+Meta+F24,
  // which no one types): once it arrives, every key before it has been handled. Never seen by the page.
  // WebKitGTK names no key past F12 and hands F24 over as "Unidentified": the quit waited out the
  // mark's whole wait each time.
  let marks = 0;
  const markWaiters = new Set();
  const isMark = (ev) =>
    (ev.key === "F24" || ev.key === "Unidentified") && ev.ctrlKey && ev.altKey && ev.shiftKey && ev.metaKey;
  const MARK_WAIT_MS = 2000;
  for (const type of ["keydown", "keyup"]) {
    window.addEventListener(
      type,
      (ev) => {
        if (!isMark(ev)) return;
        ev.preventDefault();
        ev.stopImmediatePropagation();
        if (type !== "keydown") return;
        marks++;
        // A mark after the call is its own, however many came before it (a page loaded anew).
        for (const w of [...markWaiters]) w.wake();
      },
      true,
    );
  }
  function markArrived(mark) {
    if (typeof mark !== "number" || marks >= mark) return Promise.resolve();
    return new Promise((resolve) => {
      const w = { mark, wake: () => (markWaiters.delete(w), clearTimeout(t), resolve()) };
      // A mark that never comes (no focusable view) holds the quit no longer than this.
      const t = setTimeout(w.wake, MARK_WAIT_MS);
      markWaiters.add(w);
    });
  }
  Object.defineProperty(window, "__QUILLORY_BEFORE_QUIT__", {
    // False when a handler answered false: the page stays (it asks the user first).
    value: (mark, closing) =>
      markArrived(mark)
        .then(() =>
          Promise.allSettled([...beforeQuit].map((entry) => Promise.resolve().then(() => entry.fn(closing === true)))),
        )
        .then((results) => !results.some((r) => r.status === "fulfilled" && r.value === false)),
  });
  Object.defineProperty(window, "__QUILLORY__", {
    value: Object.freeze({ invoke, listen, convertFileSrc, onBeforeQuit }),
  });
})();
