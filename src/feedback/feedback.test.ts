// @vitest-environment node
import { createServer, type IncomingHttpHeaders, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterEach, describe, expect, it } from "vitest";
import { buildFeedbackPayload, diagnosticsLine, stripDiagnostics, sendFeedback, type FeedbackContext } from "./feedback";

const ctx: FeedbackContext = { version: "0.15.6", os: "Linux 6.1.0", channel: "release", language: "ja" };
const line = diagnosticsLine(ctx);

describe("diagnostics", () => {
  it("the line", () => {
    expect(line).toBe("> Sent from Quillory 0.15.6 · Linux 6.1.0 · release channel · ja");
  });

  it.each([
    ["the block and the note", `${line}\n\nhello`, "hello"],
    ["no marker", "hello\n\nworld", "hello\n\nworld"],
    ["a quoted line after it", `${line}\n  > more\n\nhello`, "hello"],
    ["no blank line after it", `${line}\nhello`, "hello"],
    ["in the middle", `a\n${line}\n\nb`, "a\nb"],
    ["a quoted line after it goes too, even a second diagnostics line", `${line}\n${line}\nx`, "x"],
    ["only one quoted line after it", `${line}\n> a\n> b`, "> b"],
    ["the line alone", line, ""],
  ])("stripDiagnostics: %s", (_n, text, want) => {
    expect(stripDiagnostics(text)).toBe(want);
  });

  it.each([
    ["with the marker and an e-mail", `${line}\n\n note \n`, " me@x.invalid ", { body: `${line}\n\n note`, source: "app", context: ctx, email: "me@x.invalid" }],
    ["without the marker, blank e-mail", "  note ", "   ", { body: "note", source: "app", context: null }],
  ])("buildFeedbackPayload: %s", (_n, body, email, want) => {
    const p = buildFeedbackPayload(body, email, ctx);
    expect(p).toEqual(want);
    expect(Object.keys(p)).toEqual(Object.keys(want));
  });
});

describe("sendFeedback", () => {
  let server: Server | undefined;
  afterEach(() => new Promise<void>((r) => (server ? server.close(() => r()) : r())).then(() => (server = undefined)));

  type Seen = { method?: string; url?: string; headers?: IncomingHttpHeaders; body?: string };
  function serve(reply: ((res: import("node:http").ServerResponse) => void) | null): Promise<{ url: string; seen: Seen }> {
    const seen: Seen = {};
    server = createServer((req, res) => {
      let body = "";
      req.on("data", (c) => (body += c));
      req.on("end", () => {
        Object.assign(seen, { method: req.method, url: req.url, headers: req.headers, body });
        if (reply) reply(res);
      });
    });
    return new Promise((r) =>
      server!.listen(0, "127.0.0.1", () => r({ url: `http://127.0.0.1:${(server!.address() as AddressInfo).port}/submit`, seen })),
    );
  }
  const json = (status: number, v: unknown) => (res: import("node:http").ServerResponse) => {
    res.writeHead(status, { "Content-Type": "application/json" });
    res.end(JSON.stringify(v));
  };

  it("200 with ok true: sent, with the headers and the payload in order", async () => {
    const { url, seen } = await serve(json(200, { ok: true }));
    const payload = buildFeedbackPayload(`${line}\n\nhi`, "", ctx);
    expect(await sendFeedback(payload, url)).toEqual({ ok: true });
    expect(seen.method).toBe("POST");
    expect(seen.url).toBe("/submit");
    expect(seen.headers?.["content-type"]).toBe("application/json");
    expect(seen.headers?.["x-quillory-app"]).toBe("0.15.6");
    expect(seen.body).toBe(JSON.stringify({ body: `${line}\n\nhi`, source: "app", context: ctx }));
  });

  it("no context: the header says app", async () => {
    const { url, seen } = await serve(json(200, { ok: true }));
    await sendFeedback(buildFeedbackPayload("hi", "", ctx), url);
    expect(seen.headers?.["x-quillory-app"]).toBe("app");
  });

  it.each([
    ["ok false with a message", json(200, { ok: false, message: "<b>M</b>" }), { ok: false, message: "<b>M</b>" }],
    ["500 with ok true", json(500, { ok: true }), { ok: false }],
    ["500, not JSON", (res: import("node:http").ServerResponse) => { res.writeHead(500); res.end("oops"); }, { ok: false }],
  ])("%s", async (_n, reply, want) => {
    const { url } = await serve(reply);
    expect(await sendFeedback(buildFeedbackPayload("hi", "", ctx), url)).toEqual(want);
  });

  it("refused", async () => {
    const { url } = await serve(json(200, { ok: true }));
    await new Promise<void>((r) => server!.close(() => r()));
    server = undefined;
    expect(await sendFeedback(buildFeedbackPayload("hi", "", ctx), url)).toEqual({ ok: false });
  });

  it("a silent server is given up after the bound", async () => {
    const { url } = await serve(null);
    const started = Date.now();
    expect(await sendFeedback(buildFeedbackPayload("hi", "", ctx), url, 300)).toEqual({ ok: false });
    expect(Date.now() - started).toBeLessThan(5000);
    server!.closeAllConnections();
  });
});
