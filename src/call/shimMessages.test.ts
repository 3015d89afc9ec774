import { readFileSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

// The page interface as the shell injects it, over a message handler that keeps what it was sent.
const shim = readFileSync(path.resolve(__dirname, "../../native/shell/gtk/page_shim.js"), "utf8");
const sent: unknown[] = [];
let reply = JSON.stringify({ ok: "done" });

interface Shim {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
}
let shell: Shim;

beforeAll(() => {
  (window as unknown as { webkit: unknown }).webkit = {
    messageHandlers: {
      quillory: {
        postMessage: (m: unknown) => {
          sent.push(m);
          return Promise.resolve(reply);
        },
      },
    },
  };
  new Function(shim)();
  shell = (window as unknown as { __QUILLORY__: Shim }).__QUILLORY__;
});
afterAll(() => {
  delete (window as unknown as { webkit?: unknown }).webkit;
});

// The request as the shell reads it: the JSON text, or the JSON head and the parts it names.
function decode(m: unknown): { cmd: string; args: Record<string, unknown> } {
  if (typeof m === "string") return JSON.parse(m);
  const [head, ...parts] = m as [string, ...string[]];
  const env = JSON.parse(head);
  expect(env.parts).toHaveLength(parts.length);
  env.parts.forEach((name: string, i: number) => {
    expect(name in env.args).toBe(false);
    env.args[name] = parts[i];
  });
  delete env.parts;
  return env;
}

const long = (unit: string) => unit.repeat(Math.ceil(70_000 / unit.length));
const tricky = 'quote " backslash \\ NUL \u0000 é 日本 🙂 \r\n';

describe("requests the page interface sends", () => {
  it.each([
    ["short texts inline", { path: "/n/a.md", content: "short" }, false],
    ["no arguments", undefined, false],
    ["a long text beside the JSON", { path: "/n/a.md", content: long(tricky) }, true],
    ["two long texts and other values", { a: long("a"), n: 3, b: long(tricky), flag: true, list: [1, "x"] }, true],
    ["a long text inside an object stays inline", { nested: { content: long("x") } }, false],
    ["a long text with a lone surrogate stays inline", { content: long("x") + "\ud800" }, false],
  ])("%s", async (_, args, apart) => {
    sent.length = 0;
    await expect(shell.invoke("write_file", args)).resolves.toBe("done");
    expect(sent).toHaveLength(1);
    expect(Array.isArray(sent[0])).toBe(apart);
    const got = decode(sent[0]);
    expect(got.cmd).toBe("write_file");
    expect(got.args).toEqual(args ?? {});
  });

  it("answers the shell's error as a rejection, whatever form the request took", async () => {
    reply = JSON.stringify({ err: { code: "SAVE_FAILED" } });
    try {
      await expect(shell.invoke("write_file", { content: long("x") })).rejects.toEqual({ code: "SAVE_FAILED" });
      await expect(shell.invoke("write_file", { content: "x" })).rejects.toEqual({ code: "SAVE_FAILED" });
    } finally {
      reply = JSON.stringify({ ok: "done" });
    }
  });
});

describe("answers the page interface reads", () => {
  const text = long(tricky);
  const head = (env: Record<string, unknown>) => JSON.stringify(env);
  async function answerOf(r: unknown): Promise<unknown> {
    const saved = reply;
    reply = r as string;
    try {
      return await shell.invoke("read_file", { path: "/n/a.md" });
    } finally {
      reply = saved;
    }
  }

  it.each([
    ["the JSON text", head({ ok: { path: "/n/a.md", content: "short" } }), { path: "/n/a.md", content: "short" }],
    ["a long text beside the JSON", [head({ ok: { path: "/n/a.md" }, parts: ["content"] }), text], { path: "/n/a.md", content: text }],
    ["two long texts", [head({ ok: { n: 1 }, parts: ["a", "b"] }), text, "b" + text], { n: 1, a: text, b: "b" + text }],
  ])("%s", async (_, r, expected) => {
    expect(await answerOf(r)).toEqual(expected);
  });

  it("a part named as the prototype becomes a member, not the prototype", async () => {
    const got = (await answerOf([head({ ok: {}, parts: ["__proto__"] }), text])) as object;
    expect(Object.getPrototypeOf(got)).toBe(Object.prototype);
    expect(Object.getOwnPropertyDescriptor(got, "__proto__")?.value).toBe(text);
  });

  it.each([
    ["a part more than named", [head({ ok: {}, parts: ["a"] }), "x", "y"]],
    ["a named part missing", [head({ ok: {}, parts: ["a", "b"] }), "x"]],
    ["a part that is not a string", [head({ ok: {}, parts: ["a"] }), 5]],
    ["a part over a value given", [head({ ok: { a: "given" }, parts: ["a"] }), "x"]],
    ["parts of an error", [head({ err: "no", parts: ["a"] }), "x"]],
    ["parts of a value that is not an object", [head({ ok: "v", parts: ["a"] }), "x"]],
    ["no list of parts", [head({ ok: {} }), "x"]],
    ["a head that is not a string", [5, "x"]],
    ["a number", 5],
  ])("%s is refused as a malformed reply", async (_, r) => {
    await expect(answerOf(r)).rejects.toBe("malformed reply");
  });
});
