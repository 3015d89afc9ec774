import { describe, expect, it } from "vitest";
import { setUiLanguage, uiLanguages } from "../i18n";
import { platformReleaseNotes, releaseNotes } from "./cards";
import { parseInline, parseNotes } from "./notes";

describe("parseNotes", () => {
  it("the shipped notes: the title and four items verbatim", () => {
    expect(parseNotes(releaseNotes)).toEqual({
      title: "The window comes to the desktop you're on",
      body: [
        {
          kind: "list",
          items: [
            "One setup card: open .md files here, install qlr, write agent prompts with ⌃G",
            "Menu-bar icon: left-click summons the window to your desktop, right-click shows the menu",
            "⌥⌘M shrinks the window to a mini size; narrow windows get a compact top row",
            "Tables now show strikethrough and math inside cells",
          ],
        },
      ],
    });
  });

  it.each([
    ["comments across lines and CRLF", "Title<!-- a\r\nb -->\r\n\r\n- one\r\n- two\r\n", "Title", [{ kind: "list", items: ["one", "two"] }]],
    ["continuations join the last item", "- one\n  more\n- two\n", null, [{ kind: "list", items: ["one more", "two"] }]],
    ["a list item first: no title", "* a\n\nText", null, [{ kind: "list", items: ["a"] }, { kind: "paragraph", text: "Text" }]],
    [
      "a heading title, paragraph lines joined, a heading ends the list",
      "## New\nline one\n  line two\n- a\n# Fixes\n+ b",
      "New",
      [
        { kind: "paragraph", text: "line one line two" },
        { kind: "list", items: ["a"] },
        { kind: "heading", level: 1, text: "Fixes" },
        { kind: "list", items: ["b"] },
      ],
    ],
    ["an unindented line after a list is a paragraph", "T\n\n- a\nnext", "T", [{ kind: "list", items: ["a"] }, { kind: "paragraph", text: "next" }]],
  ])("%s", (_n, src, title, body) => {
    expect(parseNotes(src)).toEqual({ title, body });
  });
});

describe("parseInline", () => {
  const t = (text: string) => ({ kind: "text", text });
  it.each([
    ["escapes", "\\*a\\_b\\[", [t("*a_b[")]],
    ["a lone backslash stays", "a\\z", [t("a\\z")]],
    ["code", "x `a*b` y", [t("x "), { kind: "code", text: "a*b" }, t(" y")]],
    ["unclosed code", "x `a", [t("x `a")]],
    ["bold with emphasis inside", "**a *b* c**", [{ kind: "bold", children: [t("a "), { kind: "em", children: [t("b")] }, t(" c")] }]],
    ["bold closes at the first later **", "**a *b***", [{ kind: "bold", children: [t("a *b")] }, t("*")]],
    ["an empty **** is text", "****", [t("****")]],
    ["emphasis", "*a* _b_", [{ kind: "em", children: [t("a")] }, t(" "), { kind: "em", children: [t("b")] }]],
    ["a star before a space is text", "a * b", [t("a * b")]],
    ["_ inside a word is text", "snake_case_name", [t("snake_case_name")]],
    ["_ closer before a letter is skipped", "_a_b c_", [{ kind: "em", children: [t("a_b c")] }]],
    ["link", "see [the *notes*](https://x.invalid/n) now", [t("see "), { kind: "link", href: "https://x.invalid/n", children: [t("the "), { kind: "em", children: [t("notes")] }] }, t(" now")]],
    ["a target with a space is no link", "[a](b c)", [t("[a](b c)")]],
    ["modifier glyphs verbatim", "⌃G and ⌥⌘M", [t("⌃G and ⌥⌘M")]],
    ["a key combination", "press <kbd>mod+alt+m</kbd> now", [t("press "), { kind: "keys", binding: "mod+alt+m" }, t(" now")]],
    ["an unclosed or empty kbd is text", "<kbd>a and <kbd></kbd>", [t("<kbd>a and <kbd></kbd>")]],
  ])("%s", (_n, src, want) => {
    expect(parseInline(src)).toEqual(want);
  });
});

describe("the notes of this version on each platform", () => {
  it("on macOS the shipped text itself", () => {
    expect(platformReleaseNotes("mac")).toBe(releaseNotes);
  });

  it.each(uiLanguages)("outside macOS, in %s: no Mac glyph, menu bar or setup card, the mini-window key as caps", async (lang) => {
    await setUiLanguage(lang);
    try {
      const parsed = parseNotes(platformReleaseNotes("other"));
      expect(parsed.title).toBeTruthy();
      const items = parsed.body.flatMap((b) => (b.kind === "list" ? b.items : []));
      expect(items).toHaveLength(3);
      const text = JSON.stringify(parsed);
      expect(text).not.toMatch(/[⌃⌥⌘⇧]|Menu-bar|qlr|setup card/);
      const keys = items.flatMap((i) => parseInline(i)).filter((p) => p.kind === "keys");
      expect(keys).toEqual([{ kind: "keys", binding: "mod+alt+m" }]);
    } finally {
      await setUiLanguage("en");
    }
  });
});
