import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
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
    ["a long text of every kind of character but NUL", long(tricky.replace("\u0000", ""), 300_000)],
  ])("write_file of %s writes exactly its bytes, and read_file gives it back", async (_, text) => {
    const file = path.join(dir, `${text.length}.md`);
    expect(await app.invoke("write_file", { path: file, content: text })).toEqual({ ok: null });
    expect(readFileSync(file).equals(Buffer.from(text, "utf8"))).toBe(true);
    const back = (await app.invoke("read_file", { path: file })) as { ok: { path: string; content: string } };
    expect(back.ok.content === text).toBe(true);
    expect(back.ok.path).toBe(file);
  });

  // Long answers come beside the JSON only when they are the same string that way.
  it.each([
    ["a long text", long("plain words é 日本 🙂\n", 200_000), true],
    ["a long text holding a NUL", long("words\u0000 ", 200_000), false],
    ["a short text", "short", false],
  ])("read_file of %s answers it exactly, in the form that keeps it", async (_, text, apart) => {
    const file = path.join(dir, `form ${text.length}.md`);
    writeFileSync(file, text);
    const got = (await app.browser.executeAsync((p: string, done: (r: unknown) => void) => {
      const h = (window as any).webkit.messageHandlers.quillory;
      const post = h.postMessage;
      const forms: boolean[] = [];
      h.postMessage = (m: unknown) => post.call(h, m).then((r: unknown) => (forms.push(Array.isArray(r)), r));
      (window as any).__QUILLORY__.invoke("read_file", { path: p }).then(
        (r: { content: string }) => ((h.postMessage = post), done({ content: r.content, forms })),
        (e: unknown) => ((h.postMessage = post), done({ thrown: e })),
      );
    }, file)) as { content: string; forms: boolean[] };
    expect(got.content === text).toBe(true);
    expect(got.forms).toEqual([apart]);
  });

  it("a long file that is not UTF-8 is refused as before", async () => {
    const file = path.join(dir, "latin1.md");
    writeFileSync(file, Buffer.concat([Buffer.from(long("words ", 100_000)), Buffer.from([0xe9, 0x0a])]));
    const r = (await app.invoke("read_file", { path: file })) as { err: { code: string; params: { detail: string } } };
    expect(r.err.code).toBe("READ_FAILED");
    expect(r.err.params.detail).toBe("stream did not contain valid UTF-8");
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
    // Nested past the limit, refused before the key is read: a copy of the value would recurse
    // past the stack and end the program.
    ["a text of 100,000 brackets", () => "[".repeat(100_000)],
    ["arguments nested 50,000 deep", () => `{"cmd":"write_file","args":{"path":${"[".repeat(50_000)}${"]".repeat(50_000)}}}`],
    ["a head nested 100,000 deep", () => [`{"parts":["content"],"args":{"x":${"[".repeat(100_000)}${"]".repeat(100_000)}}}`, "a"]],
  ] as Array<[string, () => unknown]>)("%s is a malformed request", async (_, message) => {
    expect(await post(message())).toEqual({ err: "malformed request" });
    expect(existsSync(file())).toBe(false);
    // The program goes on answering.
    expect(await app.invoke("is_dir", { path: dir })).toEqual({ ok: true });
  });

  it("a request with its parts beside it still needs the page's key", async () => {
    const content = long("x", 100_000);
    expect(await post([head({ path: file() }, ["content"]), content])).toEqual({
      err: "requests are accepted only from the application's own page",
    });
    expect(existsSync(file())).toBe(false);
  });
});
