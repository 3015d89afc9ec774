import { afterEach, describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import path from "node:path";
import { startQuillory, type Quillory } from "./harness";

let app: Quillory | undefined;
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = undefined;
});

describe("the program in its window", () => {
  it("boots the embedded page inside the shell", async () => {
    app = await startQuillory();
    await app.waitForBoot();
    expect(await app.browser.getUrl()).toBe("quillory://localhost/index.html");
    expect(await app.browser.getTitle()).toBe("Quillory");
  });

  it("answers a command round-trip and refuses a plugin request outside the table", async () => {
    app = await startQuillory();
    await app.waitForBoot();
    expect(await app.invoke("plugin:app|version")).toEqual({ ok: "0.15.6" });
    expect(await app.invoke("plugin:window|minimize")).toEqual({
      err: "Command plugin:window|minimize not allowed by ACL",
    });
    expect(await app.invoke("no_such_command", {})).toEqual({ err: "Command no_such_command not found" });
  });

  it("keeps local storage written before the window closed", async () => {
    app = await startQuillory();
    await app.waitForBoot();
    await app.browser.execute(() => localStorage.setItem("ql.e2e.kept", "1.25"));
    app = await app.restart();
    await app.waitForBoot();
    expect(await app.browser.execute(() => localStorage.getItem("ql.e2e.kept"))).toBe("1.25");
  });
});

describe("window main and its page", () => {
  it("opens at the configured size, answers the window operations and keeps its minimum size", async () => {
    app = await startQuillory();
    await app.waitForBoot();
    const scale = (await app.invoke("plugin:window|scale_factor")) as { ok: number };
    expect(scale.ok).toBeGreaterThanOrEqual(1);
    expect(await app.invoke("plugin:window|inner_size")).toEqual({
      ok: { width: 1100 * scale.ok, height: 760 * scale.ok },
    });
    expect(await app.invoke("plugin:window|is_maximized")).toEqual({ ok: false });
    expect(await app.invoke("plugin:window|is_fullscreen")).toEqual({ ok: false });
    expect(await app.invoke("plugin:window|set_title", { value: "notes.md - Quillory" })).toEqual({ ok: null });
    expect(await app.invoke("plugin:window|title")).toEqual({ ok: "notes.md - Quillory" });
    expect(await app.invoke("plugin:window|set_always_on_top", { value: true })).toEqual({ ok: null });
    expect(await app.invoke("plugin:window|is_always_on_top")).toEqual({ ok: true });
    expect(await app.invoke("plugin:window|set_size", { value: { width: 300, height: 200 } })).toEqual({ ok: null });
    await app.browser.waitUntil(async () => {
      const r = (await app!.invoke("plugin:window|inner_size")) as { ok: { width: number } };
      return r.ok.width === 600 * scale.ok;
    }, { timeout: 5000, timeoutMsg: "the window went below its minimum size" });
    expect(await app.invoke("plugin:window|inner_size")).toEqual({
      ok: { width: 600 * scale.ok, height: 480 * scale.ok },
    });
    const theme = (await app.invoke("plugin:window|theme")) as { ok: string };
    expect(["light", "dark"]).toContain(theme.ok);
    expect(await app.invoke("plugin:window|set_title", { value: 3 })).toEqual({
      err: "invalid args `value`: expected a string",
    });
    expect(await app.invoke("plugin:image|from_path", { path: "/etc/passwd" })).toEqual({
      err: "this operation is not available on this platform",
    });
  });

  it("refuses local files before any grant and stays on its own origin", async () => {
    app = await startQuillory();
    await app.waitForBoot();
    const status = await app.browser.executeAsync((done: (s: unknown) => void) => {
      const q = (window as unknown as { __QUILLORY__: { convertFileSrc(p: string): string } }).__QUILLORY__;
      fetch(q.convertFileSrc("/etc/hostname")).then(
        (r) => done(r.status),
        (e) => done(String(e)),
      );
    });
    expect(status).toBe(403);
    const log = readFileSync(path.join(app.dirs.data, "com.vantor.quillory/logs/Quillory.log"), "utf8");
    expect(log).toMatch(
      /^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[quillory_lib\]\[ERROR\] asset protocol not configured to allow the path: \/etc\/hostname$/m,
    );
    // A route of the page is served the entry page; another origin is never navigated to.
    const route = await app.browser.executeAsync((done: (s: unknown) => void) => {
      fetch("/workspace/some/route").then(
        (r) => r.text().then((t) => done([r.status, r.headers.get("content-type"), t.includes('id="root"')])),
        (e) => done(String(e)),
      );
    });
    expect(route).toEqual([200, "text/html", true]);
    await app.browser.execute(() => {
      window.location.href = "https://example.com/";
    });
    await new Promise((r) => setTimeout(r, 500));
    expect(await app.browser.getUrl()).toBe("quillory://localhost/index.html");
  });
});
