import { afterEach, describe, expect, it } from "vitest";
import { wellFormed } from "./wellFormed";

const proto = String.prototype as unknown as Record<string, unknown>;
const native = { isWellFormed: proto.isWellFormed, toWellFormed: proto.toWellFormed };

describe.each([
  ["with the engine's own check", false],
  ["without it", true],
])("a text written to disk, %s", (_, withoutNative) => {
  afterEach(() => Object.assign(proto, native));

  it.each([
    ["plain", "abc", "abc"],
    ["a pair kept", "a😀b", "a😀b"],
    ["a lone high half", "a\ud800b", "a\ufffdb"],
    ["a lone low half", "a\udc00b", "a\ufffdb"],
    ["a high half at the end", "ab\ud83d", "ab\ufffd"],
    ["two high halves then a low", "\ud83d\ud83d\ude00", "\ufffd😀"],
    ["a low before its high", "\ude00\ud83d", "\ufffd\ufffd"],
  ])("%s", (_name, text, written) => {
    if (withoutNative) {
      delete proto.isWellFormed;
      delete proto.toWellFormed;
    }
    expect(wellFormed(text)).toBe(written);
  });
});
