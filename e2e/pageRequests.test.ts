import { existsSync, mkdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startQuillory, type Quillory } from "./harness";

let app: Quillory;
let dir: string;
beforeAll(async () => {
  app = await startQuillory({ args: [] });
  await app.waitForBoot();
  dir = path.join(app.dirs.home, "requests");
  mkdirSync(dir, { recursive: true });
});
afterAll(async () => {
  await app?.stop();
  app?.cleanup();
});

const tricky = 'quote " backslash \\ tab \t CR LF \r\n NUL \u0000 line sep \u2028 é 日本語 🙂 ';
const long = (unit: string, size: number) => unit.repeat(Math.ceil(size / unit.length));

// What the page's own interface answers, the reply as the shell sent it.
const post = (message: unknown) =>
  app.browser.executeAsync((m: unknown, done: (r: unknown) => void) => {
    const h = (window as any).webkit.messageHandlers.quillory;
    h.postMessage(m).then((reply: string) => done(JSON.parse(reply)), (e: unknown) => done({ thrown: String(e) }));
  }, message) as Promise<Record<string, unknown>>;

describe("requests from the page", () => {
  it.each([
    ["a short text", tricky],
    ["a long plain text", long("plain words and lines\n", 300_000)],
    ["a long text of every kind of character", long(tricky, 300_000)],
  ])("write_file of %s writes exactly its bytes, and read_file gives it back", async (_, text) => {
    const file = path.join(dir, `${text.length}.md`);
    expect(await app.invoke("write_file", { path: file, content: text })).toEqual({ ok: null });
    expect(readFileSync(file).equals(Buffer.from(text, "utf8"))).toBe(true);
    const back = (await app.invoke("read_file", { path: file })) as { ok: { content: string } };
    expect(back.ok.content === text).toBe(true);
  });

  // The JSON form refuses a lone surrogate; a long text must not be cut at one instead.
  it.each([
    ["short", "ab\ud800cd"],
    ["long", long("words ", 100_000) + "\ud800 after"],
    ["long, a low half", long("words ", 100_000) + "\udc00 after"],
  ])("a %s text with a lone surrogate is refused and nothing is written", async (name, text) => {
    const file = path.join(dir, `lone ${name}.md`);
    expect(await app.invoke("write_file", { path: file, content: text })).toEqual({ err: "malformed request" });
    expect(existsSync(file)).toBe(false);
  });

  const head = (args: Record<string, unknown>, parts?: unknown) =>
    JSON.stringify({ cmd: "write_file", args, key: "not the page's", ...(parts === undefined ? {} : { parts }) });
  const file = () => path.join(dir, "refused.md");
  it.each([
    ["a part that is not a string", () => [head({ path: file() }, ["content"]), 5]],
    ["a named part missing", () => [head({ path: file() }, ["content"])]],
    ["a part more than named", () => [head({ path: file() }, ["content"]), "a", "b"]],
    ["a part named twice", () => [head({ path: file() }, ["content", "content"]), "a", "b"]],
    ["a part over an argument given", () => [head({ path: file(), content: "a" }, ["content"]), "b"]],
    ["parts not a list", () => [head({ path: file() }, "content"), "a"]],
    ["no list of parts", () => [head({ path: file() }), "a"]],
    ["a head that is not JSON", () => ["{", "a"]],
    ["a number", () => 5],
  ] as Array<[string, () => unknown]>)("%s is a malformed request", async (_, message) => {
    expect(await post(message())).toEqual({ err: "malformed request" });
    expect(existsSync(file())).toBe(false);
  });

  it("a request with its parts beside it still needs the page's key", async () => {
    const content = long("x", 100_000);
    expect(await post([head({ path: file() }, ["content"]), content])).toEqual({
      err: "requests are accepted only from the application's own page",
    });
    expect(existsSync(file())).toBe(false);
  });
});
