// The in-page half of the opening profile: a time line, from the read answering, of the steps
// between it and the first frame that shows the text, and of what follows in the next second.
// Serialised into the page by opening.ts, so it may use nothing from outside its own body.
// Times are exclusive: a step that calls another timed step is not charged for it. Build the
// bundle unminified (`npx vite build --minify false`) to read the names.

type Mark = [at: number, ms: number, name: string, depth: number];

export function installOpeningSteps(view: unknown): void {
  const w = window as unknown as { __open: { readAt: number; marks: Mark[]; frame: number } };
  const rec = (w.__open = { readAt: NaN, marks: [] as Mark[], frame: NaN });
  const stack: number[] = [];
  (window as unknown as { __om(name: string): void }).__om = (name) => rec.marks.push([performance.now() - rec.readAt, 0, name, 0]);
  const timed = <A extends unknown[], R>(name: string | ((self: unknown, a: A) => string), fn: (...a: A) => R) =>
    function (this: unknown, ...a: A): R {
      const t = performance.now();
      stack.push(0);
      try {
        return fn.apply(this, a);
      } finally {
        const d = performance.now() - t;
        const children = stack.pop()!;
        if (stack.length) stack[stack.length - 1]! += d;
        const since = t - rec.readAt;
        if (since >= -1 && since < 1500 && (d - children >= 0.5 || d >= 2)) {
          const label = typeof name === "string" ? name : name(this, a);
          rec.marks.push([since, d - children, `${label}${d - children < d - 0.5 ? ` (whole ${d.toFixed(1)})` : ""}`, stack.length]);
        }
      }
    };
  const wrap = (obj: Record<string, unknown>, key: string, name: string | ((self: unknown, a: unknown[]) => string)) => {
    const orig = obj[key];
    if (typeof orig === "function") obj[key] = timed(name, orig as (...a: unknown[]) => unknown);
  };
  const fnName = (f: unknown) => {
    if (typeof f !== "function") return String(f);
    const name = (f as { name?: string }).name;
    return name && !["update", "combine", "value", "get", "create", "anonymous", "init"].includes(name)
      ? name
      : String(f).replace(/\s+/g, " ").slice(0, 80);
  };

  const v = view as Record<string, any>;
  const EditorView = v.constructor as Record<string, any>;
  const viewProto = EditorView.prototype as Record<string, unknown>;
  for (const k of ["setState", "update", "measure", "dispatch"]) wrap(viewProto, k, `view.${k}`);
  wrap(Object.getPrototypeOf(v.docView), "update", "docView.update");
  wrap(Object.getPrototypeOf(v.docView), "updateSelection", "docView.updateSelection");
  for (const k of ["docViewUpdate", "updateAttrs", "mountStyles"]) wrap(viewProto, k, `view.${k}`);
  for (const k of ["update", "measure"]) wrap(Object.getPrototypeOf(v.viewState), k, `viewState.${k}`);
  wrap(Object.getPrototypeOf(v.observer), "flush", "observer.flush");
  for (const k of ["ignore", "stop", "start", "clear"]) wrap(Object.getPrototypeOf(v.observer), k, `observer.${k}`);
  wrap(viewProto, "focus", "view.focus");

  // States: their making, the configuration's resolution, and each slot's creation by name.
  const State = v.state.constructor as Record<string, any>;
  wrap(State, "create", "EditorState.create");
  const Config = v.state.config.constructor as Record<string, any>;
  const resolve = Config.resolve as (...a: unknown[]) => Record<string, any>;
  Config.resolve = timed("config.resolve", function (this: unknown, ...a: unknown[]) {
    const config = resolve.apply(this, a);
    const byId = new Map<number, string>();
    const seen = new Set<unknown>();
    const walk = (ext: unknown) => {
      if (!ext || typeof ext !== "object" || seen.has(ext)) return;
      seen.add(ext);
      if (Array.isArray(ext)) return ext.forEach(walk);
      const e = ext as Record<string, any>;
      if (typeof e.createF === "function" && typeof e.id === "number") byId.set(e.id, `field ${fnName(e.createF)} / ${fnName(e.updateF)}`.slice(0, 160));
      else if (e.facet && typeof e.id === "number") {
        byId.set(e.id, `facet input ${fnName(e.value)}`);
        if (!byId.has(e.facet.id)) byId.set(e.facet.id, `facet ${fnName(e.facet.combine)}`);
      } else if (e.compartment) walk(config.compartments.get(e.compartment) ?? e.inner);
      else if (e.extension) walk(e.extension);
      else if (e.inner) walk(e.inner);
    };
    walk(config.base);
    for (const inner of config.compartments.values()) walk(inner);
    const names = new Map<number, string>();
    for (const [id, addr] of Object.entries(config.address as Record<string, number>)) {
      if (!(addr & 1)) names.set(addr >> 1, byId.get(Number(id)) ?? `slot ${addr >> 1}`);
    }
    (config.dynamicSlots as Record<string, unknown>[]).forEach((slot, i) => {
      wrap(slot, "create", `create ${names.get(i) ?? i}`);
      wrap(slot, "reconfigure", `reconfigure ${names.get(i) ?? i}`);
      wrap(slot, "update", `update ${names.get(i) ?? i}`);
    });
    return config;
  });

  // A plugin is made on its instance's first update; its class's update is timed from then on.
  const wrapped = new WeakSet<object>();
  const wrapPlugin = (val: Record<string, unknown>) => {
    if (typeof val.update !== "function") return;
    const proto = Object.getPrototypeOf(val) as Record<string, unknown>;
    const own = proto === Object.prototype ? val : proto;
    if (wrapped.has(own)) return;
    wrapped.add(own);
    const cls = (val.constructor as { name?: string }).name;
    wrap(own, "update", `plugin ${own === val ? Object.keys(val).slice(0, 3).join(",") : cls}.update`);
  };
  for (const p of v.plugins as { value: Record<string, unknown> | null }[]) if (p.value) wrapPlugin(p.value);
  const instProto = Object.getPrototypeOf(v.plugins[0]) as Record<string, any>;
  const instUpdate = instProto.update as (...a: unknown[]) => unknown;
  instProto.update = function (this: { value: Record<string, unknown> | null; spec: { create: unknown } }, ...a: unknown[]) {
    if (this.value) return instUpdate.apply(this, a);
    const self = this;
    try {
      return timed(() => {
        const cls = (self.value?.constructor as { name?: string } | undefined)?.name;
        return `plugin made: ${cls && cls !== "Object" ? cls : fnName(self.spec.create)}`;
      }, instUpdate).apply(this, a);
    } finally {
      if (this.value) wrapPlugin(this.value);
    }
  };
  // The update listeners of each state drawn, by their source.
  const origPluginsUpdate = viewProto.updatePlugins as (...a: unknown[]) => unknown;
  viewProto.updatePlugins = function (this: Record<string, any>, ...a: unknown[]) {
    const listeners = this.state.facet(EditorView.updateListener) as unknown[];
    if (Array.isArray(listeners) && !Object.isFrozen(listeners)) {
      listeners.forEach((fn, i) => {
        if (wrapped.has(fn as object)) return;
        const t = timed(`update listener ${fnName(fn)}`, fn as (...a: unknown[]) => unknown);
        wrapped.add(t);
        listeners[i] = t;
      });
    }
    return origPluginsUpdate.apply(this, a);
  };
  // Measure requests, by their read function.
  const requestMeasure = viewProto.requestMeasure as (r?: Record<string, unknown>) => void;
  const seenReq = new WeakSet<object>();
  viewProto.requestMeasure = function (this: unknown, r?: Record<string, unknown>) {
    if (r && !seenReq.has(r)) {
      seenReq.add(r);
      if (typeof r.read === "function") r.read = timed(`measure read ${fnName(r.read)}`, r.read as (...a: unknown[]) => unknown);
      if (typeof r.write === "function") r.write = timed(`measure write ${fnName(r.write)}`, r.write as (...a: unknown[]) => unknown);
    }
    return requestMeasure.call(this, r);
  };
  // The language's parse.
  const lang = (v.state.values as unknown[]).find((x) => {
    const c = (x as { context?: { work?: unknown; treeLen?: unknown } } | null)?.context;
    return !!c && typeof c.work === "function" && typeof c.treeLen === "number";
  }) as { context: object } | undefined;
  if (lang) wrap(Object.getPrototypeOf(lang.context), "work", "parse: work");

  // Tasks: timers, frames, messages (the React scheduler's), named by their callback.
  const task = (kind: string, fn: (...a: unknown[]) => unknown) => timed(`task ${kind} ${fnName(fn).slice(0, 70)}`, fn);
  const st = window.setTimeout;
  window.setTimeout = ((fn: unknown, ms?: number, ...a: unknown[]) =>
    st(typeof fn === "function" ? task(`timeout(${ms ?? 0})`, fn as (...a: unknown[]) => unknown) : (fn as string), ms, ...a)) as typeof setTimeout;
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (fn) => raf(task("frame", fn as (...a: unknown[]) => unknown) as FrameRequestCallback);
  const port = Object.getOwnPropertyDescriptor(MessagePort.prototype, "onmessage");
  if (port?.set) {
    Object.defineProperty(MessagePort.prototype, "onmessage", {
      ...port,
      set(fn: unknown) {
        port.set!.call(this, typeof fn === "function" ? task("message", fn as (...a: unknown[]) => unknown) : fn);
      },
    });
  }
  // Layout forced by a read of geometry, by caller.
  const caller = () => {
    const lines = (new Error().stack ?? "").split("\n").map((l) => l.trim()).filter(Boolean);
    return lines.slice(2, 4).map((l) => l.replace(/@.*\/([^/]+):(\d+):\d+$/, " ($1:$2)")).join(" < ").slice(0, 140);
  };
  const layoutRead = (proto: object, key: string, getter: boolean) => {
    const d = Object.getOwnPropertyDescriptor(proto, key);
    const orig = (getter ? d?.get : d?.value) as ((...a: unknown[]) => unknown) | undefined;
    if (!d || typeof orig !== "function") return;
    const f = function (this: unknown, ...a: unknown[]) {
      const t = performance.now();
      const r = orig.apply(this, a);
      const dt = performance.now() - t;
      if (dt >= 1) {
        if (stack.length) stack[stack.length - 1]! += dt;
        const since = t - rec.readAt;
        if (since >= -1 && since < 1500) rec.marks.push([since, dt, `layout: ${key} from ${caller()}`, stack.length]);
      }
      return r;
    };
    Object.defineProperty(proto, key, getter ? { ...d, get: f } : { ...d, value: f });
  };
  for (const k of ["getBoundingClientRect", "getClientRects"]) layoutRead(Element.prototype, k, false);
  for (const k of ["offsetHeight", "offsetWidth", "offsetTop", "offsetLeft"]) layoutRead(HTMLElement.prototype, k, true);
  for (const k of ["clientHeight", "clientWidth", "scrollTop", "scrollLeft", "scrollHeight"]) layoutRead(Element.prototype, k, true);
  layoutRead(Range.prototype, "getClientRects", false);
  layoutRead(Range.prototype, "getBoundingClientRect", false);
  layoutRead(window, "getComputedStyle", false);
  // Focus asks for style and layout to tell whether the element can take it.
  for (const k of ["focus", "blur"]) layoutRead(HTMLElement.prototype, k, false);
  for (const k of ["disconnect", "observe", "takeRecords"]) layoutRead(MutationObserver.prototype, k, false);
  // So does a selection set in the content, to place it.
  for (const k of ["collapse", "extend", "setBaseAndExtent", "addRange", "removeAllRanges"]) layoutRead(Selection.prototype, k, false);

  // The page's own gaps: a timer that could not tick, whoever held the thread (untimed code,
  // the collector, style and layout, the frame's own work).
  let last = performance.now();
  setInterval(() => {
    const now = performance.now();
    const since = last - rec.readAt;
    if (since >= -20 && since < 1500 && now - last >= 8) rec.marks.push([since, now - last, "(the page did not tick)", 0]);
    last = now;
  }, 2);
}

