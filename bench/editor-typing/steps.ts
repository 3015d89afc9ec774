// The in-page half of the profile: wraps a running editor's steps with timing marks and keeps,
// per step, its calls, total time and longest call. Serialised into the page by profile.ts, so
// it may use nothing from outside its own body. Times are exclusive: a slot that asks another
// slot for its value (a field reading the syntax tree) is not charged for that slot's work.
// Tasks (timers, frames) and view updates are also listed whole ("task:", "whole:"), the steps
// inside them too. Wraps what the view holds
// when installed: a later reconfiguration's new plugins and fields go untimed. Names come from
// the bundle's own names, so build it unminified for a readable profile.

type Entry = [calls: number, ms: number, longest: number];

export function installSteps(view: unknown, detail = false): void {
  const w = window as unknown as { __prof: Record<string, Entry>; __tasks: string[]; __phases: number[][] };
  w.__prof = {};
  w.__tasks = [];
  w.__phases = [];
  const add = (name: string, d: number) => {
    const e = (w.__prof[name] ??= [0, 0, 0]);
    e[0]++;
    e[1] += d;
    e[2] = Math.max(e[2], d);
  };
  // Exclusive timing: each frame on the stack collects its children's time to take off its own.
  const stack: number[] = [];
  const timed = <A extends unknown[], R>(name: string, fn: (...a: A) => R) =>
    function (this: unknown, ...a: A): R {
      const t = performance.now();
      stack.push(0);
      try {
        return fn.apply(this, a);
      } finally {
        const d = performance.now() - t;
        const children = stack.pop()!;
        if (stack.length) stack[stack.length - 1]! += d;
        add(name, d - children);
      }
    };
  const wrap = (obj: Record<string, unknown>, key: string, name: string) => {
    const orig = obj[key];
    if (typeof orig === "function") obj[key] = timed(name, orig as (...a: unknown[]) => unknown);
  };

  const v = view as Record<string, any>;
  const content = v.contentDOM as HTMLElement;
  const EditorView = v.constructor as Record<string, any>;
  // A function's own name, or its first words when the name says nothing (a method called "update").
  const fnName = (f: unknown) => {
    if (typeof f !== "function") return String(f);
    const name = (f as { name?: string }).name;
    return name && !["update", "combine", "value", "get", "anonymous"].includes(name) ? name : String(f).replace(/\s+/g, " ").slice(0, 90);
  };
  const describe = (x: unknown) => {
    if (x === null || typeof x !== "object") return typeof x;
    const cls = (x.constructor as { name?: string } | undefined)?.name;
    return `${cls && cls !== "Object" ? cls : "{}"}(${Object.keys(x).slice(0, 4).join(",")})`;
  };

  // -- State: each field's and computed facet's update, by the field's update function or the facet.
  const state = v.state as Record<string, any>;
  const config = state.config as { dynamicSlots: Record<string, unknown>[]; address: Record<number, number>; base: unknown; compartments: Map<unknown, unknown> };
  const byId = new Map<number, string>();
  const seen = new Set<unknown>();
  const walk = (ext: unknown) => {
    if (!ext || typeof ext !== "object" || seen.has(ext)) return;
    seen.add(ext);
    if (Array.isArray(ext)) return ext.forEach(walk);
    const e = ext as Record<string, any>;
    if (typeof e.updateF === "function" && typeof e.id === "number") byId.set(e.id, `field ${fnName(e.updateF)}`);
    else if (e.facet && typeof e.id === "number") {
      const f = e.facet as Record<string, any>;
      byId.set(e.id, `facet input ${fnName(e.value)}`);
      if (!byId.has(f.id)) byId.set(f.id, `facet ${fnName(f.combine)}`);
    } else if (e.compartment) walk(config.compartments.get(e.compartment) ?? e.inner);
    else if (e.extension) walk(e.extension);
    else if (e.inner) walk(e.inner);
  };
  walk(config.base);
  for (const inner of config.compartments.values()) walk(inner);
  const nameOfSlot = new Map<number, string>();
  for (const [id, addr] of Object.entries(config.address)) {
    if (addr & 1) continue;
    nameOfSlot.set(addr >> 1, byId.get(Number(id)) ?? `slot ${addr >> 1}`);
  }
  config.dynamicSlots.forEach((slot, i) => wrap(slot, "update", `state: ${nameOfSlot.get(i) ?? `slot ${i}`} = ${describe(state.values[i])}`));
  wrap(Object.getPrototypeOf(state), "update", "state: the transaction itself");

  // -- The view: its update, DOM update, height map, measure, observer, and each plugin.
  wrap(v, "update", "view: update (own part)");
  // Each view update whole, by what its transactions carry: which updates a key brings.
  const ownUpdate = v.update as (trs: { docChanged: boolean; effects: readonly unknown[]; selection: unknown }[]) => void;
  v.update = function (this: unknown, trs: Parameters<typeof ownUpdate>[0]) {
    const kind = trs.map((tr) => (tr.docChanged ? "text" : tr.effects.length ? "effects" : tr.selection ? "selection" : "nothing")).join("+");
    const t = performance.now();
    try {
      return ownUpdate.call(this, trs);
    } finally {
      // An update without a text change is named by who dispatched it.
      add(`whole: view update of ${kind || "no transaction"}${kind.includes("text") ? "" : ` from ${caller(4)}`}`, performance.now() - t);
    }
  };
  wrap(v, "measure", "view: measure (own part)");
  wrap(v.observer, "flush", "view: reading the DOM change");
  wrap(Object.getPrototypeOf(v.docView), "update", "view: DOM update");
  wrap(Object.getPrototypeOf(v.viewState), "update", "view: height map and viewport");
  for (const p of v.plugins as { value: Record<string, unknown> | null; spec: { create?: unknown } }[]) {
    const val = p.value;
    if (!val) continue;
    const cls = (val.constructor as { name?: string }).name;
    const name = cls && cls !== "Object" ? cls : Object.keys(val).slice(0, 3).join(",");
    wrap(val, "update", `plugin: ${name}`);
  }
  // -- The parse: the language field's context, found by its shape.
  const lang = (v.state.values as unknown[]).find((x) => {
    const c = (x as { context?: { work?: unknown; treeLen?: unknown } } | null)?.context;
    return !!c && typeof c.work === "function" && typeof c.treeLen === "number";
  }) as { context: object } | undefined;
  if (lang) wrap(Object.getPrototypeOf(lang.context), "work", "parse: work");

  // Each measure request's read and write, named by its read function: plugins measure here.
  const requestMeasure = v.requestMeasure as (r?: Record<string, unknown>) => void;
  const wrapped = new WeakSet<object>();
  v.requestMeasure = function (this: unknown, r?: Record<string, unknown>) {
    if (r && !wrapped.has(r)) {
      wrapped.add(r);
      const name = fnName(r.read);
      if (typeof r.read === "function") r.read = timed(`measure read: ${name}`, r.read as (...a: unknown[]) => unknown);
      if (typeof r.write === "function") r.write = timed(`measure write: ${name}`, r.write as (...a: unknown[]) => unknown);
    }
    return requestMeasure.call(this, r);
  };

  // In detail: the view's and the range sets' own methods, to split the view's steps further.
  if (detail) {
    const methods = (proto: Record<string, unknown>, prefix: string) => {
      for (const key of Object.getOwnPropertyNames(proto)) {
        const d = Object.getOwnPropertyDescriptor(proto, key)!;
        if (key !== "constructor" && typeof d.value === "function") wrap(proto, key, `${prefix}.${key}`);
      }
    };
    methods(Object.getPrototypeOf(v.viewState), "viewState");
    methods(Object.getPrototypeOf(v.docView), "docView");
    const base = Object.getPrototypeOf(Object.getPrototypeOf(v.docView));
    if (base !== Object.prototype) methods(base, "docView");
    const set = (v.state.values as unknown[]).find((x) => !!x && typeof x === "object" && "chunkPos" in (x as object));
    if (set) {
      const RangeSet = set.constructor as unknown as Record<string, unknown>;
      // By caller too: which decorations are walked per key.
      for (const key of ["compare", "eq", "spans", "iter", "join", "of"]) {
        const orig = RangeSet[key] as (...a: unknown[]) => unknown;
        RangeSet[key] = function (this: unknown, ...a: unknown[]) {
          return timed(`RangeSet.${key} from ${caller()}`, orig).apply(this, a);
        };
      }
      for (const key of ["map", "update", "between"]) wrap(Object.getPrototypeOf(set), key, `RangeSet#${key}`);
    }
    // Whole-document reads: a string of most of the text, or a walk of most of the tree, by caller.
    const wide = (proto: Record<string, unknown>, key: string, span: (self: any, a: any[]) => number, what: string) => {
      const orig = proto[key] as (...a: unknown[]) => unknown;
      if (typeof orig !== "function") return;
      proto[key] = function (this: unknown, ...a: unknown[]) {
        if (span(this, a) < 100_000) return orig.apply(this, a);
        return timed(`WIDE ${what} from ${caller()}`, orig).apply(this, a);
      };
    };
    const doc = v.state.doc as Record<string, any>;
    for (const text of [doc, doc.children?.[0] ?? doc]) {
      const proto = Object.getPrototypeOf(text) as Record<string, unknown>;
      wide(proto, "sliceString", (self, a) => (a[1] ?? self.length) - (a[0] ?? 0), "doc.sliceString");
      wide(proto, "toString", (self) => self.length, "doc.toString");
    }
    const tree = lang && (lang as unknown as { tree?: Record<string, unknown> }).tree;
    if (tree) {
      const proto = Object.getPrototypeOf(tree) as Record<string, unknown>;
      wide(proto, "iterate", (self, a) => (a[0]?.to ?? self.length) - (a[0]?.from ?? 0), "tree.iterate");
    }
  }
  const listeners = v.state.facet(EditorView.updateListener) as unknown[];
  if (Array.isArray(listeners) && !Object.isFrozen(listeners)) {
    listeners.forEach((fn, i) => {
      listeners[i] = timed(`update listener: ${fnName(fn)}`, fn as (...a: unknown[]) => unknown);
    });
  }
  // The host's callbacks, the store and the autosave timer behind them.
  const hostField = (v.state.values as unknown[]).find(
    (x) => !!x && typeof x === "object" && "host" in (x as object) && "mode" in (x as object),
  ) as { host: Record<string, unknown> } | undefined;
  if (hostField) {
    wrap(hostField.host, "onChange", "host: onChange (store, tab pin)");
    wrap(hostField.host, "onMoved", "host: onMoved (position timer)");
  }

  // -- Layout reads outside the view's measure (forced layouts), by caller.
  let inMeasure = 0;
  const origMeasure = v.measure as (...a: unknown[]) => unknown;
  v.measure = function (this: unknown, ...a: unknown[]) {
    inMeasure++;
    try {
      return origMeasure.apply(this, a);
    } finally {
      inMeasure--;
    }
  };
  // The frames that called the wrapper: this function and the wrapper skipped, `depth` kept.
  function caller(depth = 2) {
    const lines = (new Error().stack ?? "").split("\n").map((l) => l.trim()).filter(Boolean);
    const at = lines.slice(2, 2 + depth).map((l) => l.replace(/@.*\/([^/]+):(\d+):\d+$/, " ($1:$2)").replace(/^at /, "")).join(" < ");
    return at.slice(0, 60 * depth);
  }
  const layoutRead = (proto: object, key: string, getter: boolean) => {
    const d = Object.getOwnPropertyDescriptor(proto, key);
    if (!d) return;
    const orig = (getter ? d.get : d.value) as (...a: unknown[]) => unknown;
    if (typeof orig !== "function") return;
    const f = function (this: unknown, ...a: unknown[]) {
      const t = performance.now();
      const r = orig.apply(this, a);
      const dt = performance.now() - t;
      if (dt >= 0.5) add(`layout read ${inMeasure ? "in measure" : "FORCED"}: ${key} ${caller()}`, dt);
      return r;
    };
    Object.defineProperty(proto, key, getter ? { ...d, get: f } : { ...d, value: f });
  };
  for (const k of ["getBoundingClientRect", "getClientRects"]) layoutRead(Element.prototype, k, false);
  for (const k of ["offsetHeight", "offsetWidth", "offsetTop", "offsetLeft"]) layoutRead(HTMLElement.prototype, k, true);
  for (const k of ["clientHeight", "clientWidth", "scrollTop", "scrollHeight"]) layoutRead(Element.prototype, k, true);
  layoutRead(Range.prototype, "getClientRects", false);
  layoutRead(Range.prototype, "getBoundingClientRect", false);
  layoutRead(window, "getComputedStyle", false);

  // -- Tasks of 8 ms or more, named by their callback.
  const task = (kind: string, fn: (...a: unknown[]) => unknown) =>
    function (this: unknown, ...a: unknown[]) {
      const t = performance.now();
      try {
        return fn.apply(this, a);
      } finally {
        const d = performance.now() - t;
        const name = `${kind} ${fnName(fn).slice(0, 70)}`;
        add(`task: ${name}`, d);
        if (d >= 8) w.__tasks.push(`${name} ${d.toFixed(0)} ms`);
      }
    };
  const st = window.setTimeout;
  window.setTimeout = ((fn: unknown, ms?: number, ...a: unknown[]) =>
    st(typeof fn === "function" ? task("timeout", fn as (...a: unknown[]) => unknown) : (fn as string), ms, ...a)) as typeof setTimeout;
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (fn) => raf(task("frame", fn as (...a: unknown[]) => unknown) as FrameRequestCallback);

  // What the view draws: a larger window or viewport costs more DOM and measuring per key.
  (w as unknown as { __viewInfo(): string }).__viewInfo = () => {
    const vp = v.viewport as { from: number; to: number };
    const scroller = v.scrollDOM as HTMLElement;
    const lines = content.querySelectorAll(".cm-line").length;
    const nodes = content.getElementsByTagName("*").length;
    return `window ${window.innerWidth}x${window.innerHeight}, scroller ${scroller.clientWidth}x${scroller.clientHeight}, viewport ${vp.to - vp.from} chars, ${lines} lines drawn, ${nodes} elements in the content`;
  };

  // -- One key's span: keydown → input event → the DOM changed → the next frame's callbacks →
  // the frame after that (what the paint of the first frame held up).
  let open: number[] | null = null;
  window.addEventListener(
    "keydown",
    () => {
      const t0 = performance.now();
      const phases = [t0, NaN, NaN, NaN, NaN, NaN];
      open = phases;
      const mo = new MutationObserver(() => {
        mo.disconnect();
        phases[2] = performance.now();
        raf(() => {
          phases[3] = performance.now();
          // What the frame's own style and layout cost, forced here after the view's measure.
          const l = performance.now();
          void document.body.getBoundingClientRect();
          phases[5] = phases[3] + performance.now() - l;
          raf(() => {
            phases[4] = performance.now();
            w.__phases.push(phases.map((x) => x - t0));
          });
        });
      });
      mo.observe(content, { subtree: true, childList: true, characterData: true });
    },
    true,
  );
  const onInput = () => {
    if (open && Number.isNaN(open[1]!)) open[1] = performance.now();
  };
  content.addEventListener("beforeinput", onInput, true);
  content.addEventListener("input", onInput, true);
}
