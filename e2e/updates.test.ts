import { afterEach, expect, it } from "vitest";
import { logFile, readSettings, startQuillory, until, type Quillory } from "./harness";

let app: Quillory | undefined;
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = undefined;
});

const settings = (a: Quillory) => JSON.parse(readSettings(a) || "{}");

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
  const notices = (await a.browser.execute(() =>
    [...document.querySelectorAll("[data-ql-notice]")].map((n) => n.textContent),
  )) as string[];
  expect(notices.filter((t) => /update|version/i.test(t))).toEqual([]);
  expect(settings(a).update_fail_notice ?? null).toBe(null);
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
  const payload = JSON.parse(sent[0].body);
  expect(Object.keys(payload)).toEqual(["body", "source", "context"]);
  expect(payload.body).toMatch(/^> Sent from Quillory \S+ · .+ · \S+ channel · \S+\n\nHello$/);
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
