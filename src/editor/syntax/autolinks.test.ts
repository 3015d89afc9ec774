// The dialect tries bare links only where one can begin: its trees must be the package's own.
import type { Tree } from "@lezer/common";
import { Autolink } from "@lezer/markdown";
import { createRequire } from "node:module";
import { describe, expect, it } from "vitest";
import { markdownParser } from "./markdown";

const packageLinks = markdownParser.configure(Autolink);

function dump(tree: Tree): string[] {
  const out: string[] = [];
  tree.iterate({ enter: (n) => void out.push(`${n.name} ${n.from}-${n.to}`) });
  return out;
}

const require = createRequire(import.meta.url);
const examples: { markdown: string }[] = require("commonmark-spec").tests;

describe("bare links", () => {
  it.each([
    "see www.example.com. and http://a.b/c?d=1, https://x.org/(a)) too",
    "mail me@x.org, a.b+c-d@e.f or -x@y.z, .x@y.z, +x@y.z and 1@2.3.",
    "_x@y.z x_y@z.com foo@bar.baz_ foo@bar.baz- word@ @start end@ a@b@c.d",
    "café@x.org über www.x.org naïvehttp://x.org ünïcode@x.org",
    "mailto:a@b.c xmpp:a@b.c/res mailto:nobody xmpp: hxxp://x.org wwwx.org www.",
    `${"w".repeat(120)}@x.org and ${"a".repeat(99)}@x.org`,
    "[www.x.org](u) [see http://a.b/c] d [a@b.co]",
    "*www.x.org* `www.x.org` **http://x.org/*y*** ~~me@x.org~~ $a@b.c$",
    "first line, no sign\nsecond a@b.co\nthird www.x.org",
    "- [x] me@x.org\n> quote http://q.org/x\n\n| a | b@c.de |\n| - | - |\n| www.t.org | x |",
    "x@y.z@w.org and a@b.c.d.e and user.name+tag@sub-domain.example.co.uk.",
    "(http://x.org/a_b) http://x.org/a&amp; http://x.org/a&b; http://x_y.org http://x.y_z.org",
  ])("%j parses as with the package's own bare links", (text) => {
    expect(dump(markdownParser.parse(text))).toEqual(dump(packageLinks.parse(text)));
  });

  it("every CommonMark example parses as with the package's own bare links", () => {
    const differ = examples.filter((e) => dump(markdownParser.parse(e.markdown)).join() !== dump(packageLinks.parse(e.markdown)).join());
    expect(differ).toEqual([]);
  });
});
