import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import https from "node:https";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, expect, it } from "vitest";
import { logFile, readSettings, startQuillory, until, type Quillory } from "./harness";

let app: Quillory | undefined;
const cleanups: Array<() => void | Promise<void>> = [];
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = undefined;
  for (const c of cleanups.splice(0).reverse()) await c();
});

const settings = (a: Quillory) => JSON.parse(readSettings(a) || "{}");

/** The texts of the notice cards on screen. */
const toasts = async (a: Quillory) =>
  (await a.browser.execute(() =>
    [...document.querySelectorAll('[data-ql-banner="toast"]')].map((n) => n.textContent ?? ""),
  )) as string[];

async function cardTexts(a: Quillory) {
  return (await a.browser.execute(() => {
    const card = document.querySelector("[data-ql-whats-new]");
    if (!card) return null;
    const q = (s: string) => card.querySelector(s)?.textContent ?? null;
    return {
      eyebrow: q("[data-ql-card-eyebrow]"),
      title: q("[data-ql-card-title]"),
      items: [...card.querySelectorAll("[data-ql-card-body] li")].map((li) => li.textContent),
      focused: document.activeElement?.hasAttribute("data-ql-whats-new-dismiss") ?? false,
    };
  })) as { eyebrow: string; title: string; items: string[]; focused: boolean } | null;
}

it("a fresh profile shows the what's-new card once; the palette shows it again unrecorded", { timeout: 120000 }, async () => {
  app = await startQuillory({ whatsNew: true });
  await app.waitForBoot();
  const a = app;
  await (await a.browser.$("[data-ql-whats-new]")).waitForExist({ timeout: 10000 });
  await a.browser.waitUntil(async () => (await cardTexts(a))?.focused === true, { timeout: 5000, timeoutMsg: "Got it is not focused" });
  expect(await cardTexts(a)).toEqual({
    eyebrow: "Quillory v0.15.6",
    title: "The window comes to the desktop you're on",
    // This platform's keys and tray; the setup card, shown only on macOS, is not announced.
    items: [
      "Tray icon: a middle click summons the window to your desktop, a click shows the menu",
      "AltCtrlM shrinks the window to a mini size; narrow windows get a compact top row",
      "Tables now show strikethrough and math inside cells",
    ],
    focused: true,
  });
  await a.browser.saveScreenshot("/tmp/h28-shot-card.png");
  // Off macOS the setup card has nothing to offer: its revision is recorded at once.
  await until(() => settings(a).setup_card_rev === 1, "setup_card_rev is 1");
  expect(settings(a).last_seen_version).toBe(null);
  await a.browser.keys(["Escape"]);
  await until(() => settings(a).last_seen_version === "0.15.6", "the version is recorded as seen");
  expect(await a.browser.$("[data-ql-whats-new]").isExisting()).toBe(false);
  // The card opened before the editor mounted: typing after it goes on in the editor.
  expect(await a.browser.execute(() => document.activeElement?.closest(".cm-content") != null)).toBe(true);

  app = await a.restart({ whatsNew: true });
  const b = app;
  await b.waitForBoot();
  await until(() => (logFile(b).match(/update_attempt: outcome/g) ?? []).length === 2, "the second start's attempt ended", 20000);
  expect(await b.browser.$("[data-ql-whats-new]").isExisting()).toBe(false);

  const before = readSettings(b);
  await b.browser.keys(["Control", "Shift", "p"]);
  await b.browser.waitUntil(
    async () => (await b.browser.execute(() => (document.activeElement as HTMLInputElement | null)?.value ?? "")) === ">",
    { timeout: 8000 },
  );
  for (const ch of "What's New") await b.browser.keys([ch]);
  await new Promise((r) => setTimeout(r, 300));
  await b.browser.keys(["Enter"]);
  await (await b.browser.$("[data-ql-whats-new]")).waitForExist({ timeout: 10000 });
  await (await b.browser.$("[data-ql-whats-new-dismiss]")).click();
  await (await b.browser.$("[data-ql-whats-new]")).waitForExist({ reverse: true, timeout: 5000 });
  await new Promise((r) => setTimeout(r, 500));
  expect(readSettings(b)).toBe(before);
});

it("the start-up attempt against the unreachable endpoints shows no notice and runs once", { timeout: 120000 }, async () => {
  app = await startQuillory();
  await app.waitForBoot();
  const a = app;
  await until(() => /update_attempt: outcome unreachable/.test(logFile(a)), "the attempt found no source", 20000);
  await a.browser.execute(() => {
    window.dispatchEvent(new Event("blur"));
    window.dispatchEvent(new Event("focus"));
    document.dispatchEvent(new Event("visibilitychange"));
  });
  await new Promise((r) => setTimeout(r, 1500));
  expect(logFile(a).match(/update_attempt: outcome/g)).toHaveLength(1);
  expect(await toasts(a)).toEqual([]);
  expect(settings(a).update_fail_notice ?? null).toBe(null);
});

/** A free loopback port with nothing listening on it. */
function closedPort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const port = (s.address() as net.AddressInfo).port;
      s.close(() => resolve(port));
    });
  });
}

/**
 * The update world of one test: a CA made here, an HTTPS server on 127.0.0.1 it signed, and an
 * updater section naming that server first and a closed port second. The package is signed with
 * a key of this test, never the built-in one, so no build of this test can install it.
 */
async function updateWorld() {
  const dir = mkdtempSync(path.join(os.tmpdir(), "quillory-e2e-update-"));
  cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
  const run = (cmd: string, args: string[]) => execFileSync(cmd, args, { cwd: dir, stdio: "ignore" });
  run("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "ca.key",
    "-out", "ca.pem", "-days", "2", "-subj", "/CN=Quillory e2e CA", "-addext", "basicConstraints=critical,CA:TRUE",
    "-addext", "keyUsage=critical,keyCertSign,cRLSign"]);
  run("openssl", ["req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "srv.key",
    "-out", "srv.csr", "-subj", "/CN=127.0.0.1"]);
  writeFileSync(path.join(dir, "ext"), "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  run("openssl", ["x509", "-req", "-in", "srv.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out", "srv.pem",
    "-days", "2", "-extfile", "ext"]);
  const pkg = path.join(dir, "quillory_0.16.0_amd64.tar.gz");
  writeFileSync(pkg, "not the program");
  run("minisign", ["-G", "-W", "-p", "key.pub", "-s", "key.sec"]);
  run("minisign", ["-S", "-s", "key.sec", "-m", pkg, "-t", "quillory 0.16.0"]);

  const asked: string[] = [];
  const routes = new Map<string, Buffer>();
  const server = https.createServer(
    { key: readFileSync(path.join(dir, "srv.key")), cert: readFileSync(path.join(dir, "srv.pem")) },
    (req, res) => {
      asked.push(req.url ?? "");
      const body = routes.get(req.url ?? "") ?? Buffer.alloc(0);
      res.writeHead(routes.has(req.url ?? "") ? 200 : 404, { "Content-Length": body.length });
      res.end(body);
    },
  );
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  cleanups.push(() => new Promise<void>((r) => server.close(() => r())));
  server.unref();
  const base = `https://127.0.0.1:${(server.address() as net.AddressInfo).port}`;
  routes.set("/m/probe", Buffer.from("ok"));
  routes.set("/pkg.tar.gz", readFileSync(pkg));
  routes.set(
    "/m/latest-v2.json",
    Buffer.from(JSON.stringify({
      version: "0.16.0",
      notes: "",
      pub_date: "2026-12-01T00:00:00Z",
      platforms: {
        "linux-x86_64": { url: base + "/pkg.tar.gz", signature: readFileSync(pkg + ".minisig").toString("base64") },
      },
    })),
  );

  const conf = JSON.parse(readFileSync(fileURLToPath(new URL("../native/config/quillory.conf.json", import.meta.url)), "utf8"));
  conf.plugins.updater.endpoints = [base + "/m/latest-v2.json", `https://127.0.0.1:${await closedPort()}/g/latest-v2.json`];
  writeFileSync(path.join(dir, "updater.json"), JSON.stringify(conf));
  return {
    asked,
    env: { QUILLORY_UPDATER_CONFIG: path.join(dir, "updater.json"), QUILLORY_UPDATER_CA: path.join(dir, "ca.pem") },
  };
}

it("an update that fails its signature shows the failure notice once, recorded, and not again after a restart", { timeout: 150000 }, async () => {
  const world = await updateWorld();
  app = await startQuillory({ env: world.env });
  await app.waitForBoot();
  const a = app;
  await until(() => /update_attempt: outcome failed/.test(logFile(a)), "the attempt failed", 30000);
  const log = logFile(a);
  expect(log).toContain("update_attempt: mirror: download of v0.16.0 failed: the package is signed with another key");
  expect(log).toMatch(/update_attempt: github: manifest failed: /);
  expect(world.asked).toContain("/pkg.tar.gz");

  await a.browser.waitUntil(async () => (await toasts(a)).length > 0, { timeout: 10000, timeoutMsg: "no failure notice" });
  expect(await toasts(a)).toEqual(["Couldn't download the update to v0.16.0.Download manually"]);
  await until(() => settings(a).update_fail_notice?.version === "0.16.0", "the notice is recorded");
  const notice = settings(a).update_fail_notice;
  expect(Object.keys(notice)).toEqual(["version", "shown_at"]);
  expect(Math.abs(notice.shown_at - Date.now())).toBeLessThan(120000);
  await a.browser.saveScreenshot("/tmp/h28-shot-update-failed.png");

  await a.browser.execute(() => {
    window.dispatchEvent(new Event("blur"));
    window.dispatchEvent(new Event("focus"));
    document.dispatchEvent(new Event("visibilitychange"));
  });
  await new Promise((r) => setTimeout(r, 2000));
  expect(logFile(a).match(/update_attempt: outcome failed/g)).toHaveLength(1);

  app = await a.restart({ env: world.env });
  const b = app;
  await b.waitForBoot();
  await until(() => (logFile(b).match(/update_attempt: outcome failed/g) ?? []).length === 2, "the second start's attempt failed", 30000);
  await new Promise((r) => setTimeout(r, 1000));
  expect(await toasts(b)).toEqual([]);
  expect(settings(b).update_fail_notice).toEqual(notice);
});

it("the feedback composer validates, posts what it shows and shows the server's message as text", { timeout: 120000 }, async () => {
  app = await startQuillory();
  await app.waitForBoot();
  const a = app;
  // Requests are recorded in the page and answered there; nothing leaves the machine.
  await a.browser.execute(() => {
    const w = window as unknown as { __sent: unknown[]; fetch: typeof fetch };
    w.__sent = [];
    w.fetch = (async (url: string, init: RequestInit) => {
      w.__sent.push({ url, headers: init.headers, body: init.body });
      return new Response(JSON.stringify({ ok: false, message: "<b>M</b>" }), { status: 200 });
    }) as typeof fetch;
  });
  await a.browser.execute(() => {
    const h = (window as unknown as { __qlAutomation: { runCommand(i: string): Promise<boolean> } }).__qlAutomation;
    void h.runCommand("help.sendFeedback");
  });
  await (await a.browser.$("[data-ql-feedback] .cm-content")).waitForExist({ timeout: 10000 });
  const editorText = async () =>
    (await a.browser.execute(() => document.querySelector("[data-ql-feedback] .cm-content")?.textContent ?? "")) as string;
  await a.browser.waitUntil(async () => (await editorText()).includes("Sent from Quillory"), { timeout: 8000 });
  const send = await a.browser.$("[data-ql-feedback-send]");
  await send.click();
  await (await a.browser.$("[data-ql-feedback-error]")).waitForExist({ timeout: 5000 });
  expect(await (await a.browser.$("[data-ql-feedback-error]")).getText()).toBe("Write something before sending.");
  expect(await a.browser.execute(() => (window as unknown as { __sent: unknown[] }).__sent.length)).toBe(0);

  await (await a.browser.$("[data-ql-feedback] .cm-content")).click();
  await a.browser.keys(["Control", "End"]);
  for (const ch of "Hello") await a.browser.keys([ch]);
  await (await a.browser.$("[data-ql-feedback-email]")).setValue("  ");
  await send.click();
  await a.browser.waitUntil(async () => (await (await a.browser.$("[data-ql-feedback-error]")).getText()) === "<b>M</b>", { timeout: 5000 });
  const sent = (await a.browser.execute(() => (window as unknown as { __sent: unknown[] }).__sent)) as Array<{
    url: string;
    headers: Record<string, string>;
    body: string;
  }>;
  expect(sent).toHaveLength(1);
  expect(sent[0].url).toBe("https://feedback.quillory.invalid/submit");
  expect(sent[0].headers["X-Quillory-App"]).toBe("0.15.6");
  const payload = JSON.parse(sent[0].body);
  expect(Object.keys(payload)).toEqual(["body", "source", "context"]);
  const release = execFileSync("uname", ["-r"], { encoding: "utf8" }).trim();
  const lang = ((await a.invoke("get_language")) as { ok: string }).ok;
  expect(payload.context).toEqual({ version: "0.15.6", os: `Linux ${release}`, channel: "release", language: lang });
  expect(payload.body).toBe(`> Sent from Quillory 0.15.6 · Linux ${release} · release channel · ${lang}\n\nHello`);
  expect(payload.source).toBe("app");
  expect(await a.browser.$("[data-ql-feedback-error] b").isExisting()).toBe(false);
  await a.browser.saveScreenshot("/tmp/h28-shot-feedback.png");

  await (await a.browser.$("[data-ql-feedback-diagnostics]")).click();
  await a.browser.waitUntil(async () => !(await editorText()).includes("Sent from Quillory"), { timeout: 5000 });
  await send.click();
  await a.browser.waitUntil(async () => ((await a.browser.execute(() => (window as unknown as { __sent: unknown[] }).__sent.length)) as number) === 2, { timeout: 5000 });
  const second = (await a.browser.execute(() => (window as unknown as { __sent: Array<{ headers: Record<string, string>; body: string }> }).__sent[1])) as {
    headers: Record<string, string>;
    body: string;
  };
  expect(JSON.parse(second.body)).toEqual({ body: "Hello", source: "app", context: null });
  expect(second.headers["X-Quillory-App"]).toBe("app");
});
