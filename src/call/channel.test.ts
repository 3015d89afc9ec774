import { afterEach, expect, it } from "vitest";
import { channelEvent, openChannel } from "./channel";
import { installFakeShell } from "./testShell";

let shell: ReturnType<typeof installFakeShell> | null = null;
afterEach(() => shell?.remove());

it("delivers the chunks of its own event in order until closed; ids differ and are valid event names", () => {
  shell = installFakeShell();
  const got: unknown[] = [];
  const a = openChannel((c) => got.push(c));
  const b = openChannel(() => got.push("wrong"));
  expect(a.id).not.toBe(b.id);
  expect(a.arg).toEqual({ id: a.id });
  expect(channelEvent(a.id)).toMatch(/^[A-Za-z0-9\-/:_]+$/);
  shell.emit(channelEvent(a.id), [104, 105]);
  shell.emit(channelEvent(a.id), "x");
  a.close();
  shell.emit(channelEvent(a.id), "late");
  expect(got).toEqual([[104, 105], "x"]);
  expect(shell.listenerCount(channelEvent(a.id))).toBe(0);
  b.close();
});
