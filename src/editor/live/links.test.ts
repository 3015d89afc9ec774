import { afterEach, describe, expect, it } from "vitest";
import "../core/testDom";
import "./preview";
import { useNotices } from "../../call/notices";
import { installFakeShell } from "../../call/testShell";
import {
  encodeLinkDestination,
  followLink,
  linkHrefAt,
  normalizePath,
  openExternal,
  resolveLinkTarget,
  shortUrlLabel,
  type LinkTarget,
} from "./links";
import { createEditor, createEditorState, type EditorHandle, type EditorMode } from "../core/state";

const open: EditorHandle[] = [];
let shell: ReturnType<typeof installFakeShell> | null = null;
afterEach(() => {
  for (const h of open.splice(0)) h.destroy();
  shell?.remove();
  shell = null;
  useNotices.setState({ notices: [] });
});

function editor(doc: string, cursor: number, opts: { mode?: EditorMode; docPath?: string; openLink?: (p: string) => void } = {}) {
  const state = createEditorState({
    doc,
    selection: { anchor: cursor },
    mode: opts.mode ?? "live",
    docPath: opts.docPath ?? "/notes/doc.md",
    host: { openLink: opts.openLink },
  });
  const h = createEditor(document.body.appendChild(document.createElement("div")), state);
  open.push(h);
  return h;
}

describe("resolveLinkTarget", () => {
  it.each<[string, string | null, LinkTarget]>([
    ["  ", "/d", { kind: "unresolvable" }],
    ["https://example.com/a b", "/d", { kind: "external", url: "https://example.com/a b" }],
    ["C:/a.md", "/d", { kind: "external", url: "C:/a.md" }],
    ["javascript:alert(1)", null, { kind: "external", url: "javascript:alert(1)" }],
    ["#Getting%20started", "/d", { kind: "anchor", heading: "Getting started" }],
    ["#100%", "/d", { kind: "anchor", heading: "100%" }],
    ["other.md", "/d/e", { kind: "local", absPath: "/d/e/other.md", heading: null }],
    ["../My%20Note.md#Intro%20x", "/d/e", { kind: "local", absPath: "/d/My Note.md", heading: "Intro x" }],
    ["sub/./x.md#a#b", "/d", { kind: "local", absPath: "/d/sub/x.md", heading: "a#b" }],
    ["/abs/../../x.md", null, { kind: "local", absPath: "/x.md", heading: null }],
    ["other.md", null, { kind: "unresolvable" }],
    ["1:2.md", "/d", { kind: "local", absPath: "/d/1:2.md", heading: null }],
  ])("%j in %j", (href, dir, expected) => {
    expect(resolveLinkTarget(href, dir)).toEqual(expected);
  });
});

describe("normalizePath", () => {
  it.each([
    ["a/./b//c/", "a/b/c"],
    ["../../a", "../../a"],
    ["a/../../b", "../b"],
    ["/../../a/b/..", "/a"],
    ["/", "/"],
    ["a/..", ""],
  ])("%s → %s", (input, out) => expect(normalizePath(input)).toBe(out));
});

describe("encodeLinkDestination", () => {
  it.each([
    ["My Note.md", "My%20Note.md"],
    ["Getting started", "Getting%20started"],
    ["100%.md", "100%25.md"],
    ["a (1).md", "a%20(1).md"],
    ["a).md", "a%29.md"],
    ["(a.md", "%28a.md"],
    ["<x>\t.md", "%3Cx%3E%09.md"],
    ["日本語.md", "日本語.md"],
  ])("%j → %j", (input, out) => {
    expect(encodeLinkDestination(input)).toBe(out);
    const back = resolveLinkTarget(out, "/d");
    expect(back).toEqual({ kind: "local", absPath: normalizePath("/d/" + input), heading: null });
  });
});

describe("shortUrlLabel", () => {
  it.each([
    ["https://example.com", "example.com"],
    ["HTTP://example.com/", "example.com"],
    ["https://example.com/docs", "example.com/docs"],
    ["https://example.com//docs/", "example.com/docs"],
    ["https://example.com/docs/a/b?q=1#f", "example.com/docs/…"],
    ["https://example.com/?q=1", "example.com"],
    ["https://x.io/" + "a".repeat(18), "x.io/" + "a".repeat(18)],
    ["https://x.io/" + "a".repeat(19), "x.io/" + "a".repeat(17) + "…"],
    ["DATA:text/plain,hello", "data:…"],
    ["images/photo.png", "photo.png"],
    ["C:\\dir\\file.md", "file.md"],
    ["folder/", "folder/"],
    ["x/" + "b".repeat(24), "b".repeat(24)],
    ["x/" + "b".repeat(25), "b".repeat(23) + "…"],
    ["  mailto:someone@example.com  ", "mailto:someone@example.…"],
  ])("%s → %s", (url, label) => expect(shortUrlLabel(url)).toBe(label));
});

describe("linkHrefAt", () => {
  it.each<[string, number, string | null]>([
    ["see [x](other.md) here", 5, "other.md"],
    ["see [x](<a b.md>) here", 5, "a b.md"],
    ["see <https://a.io/x> here", 8, "https://a.io/x"],
    ["see https://a.io/x here", 8, "https://a.io/x"],
    ["see [x][ref] here\n\n[ref]: /y.md", 5, null],
    ["plain text", 3, null],
    ["see [x]() here", 5, null],
  ])("%j at %d", (doc, pos, href) => {
    expect(linkHrefAt(createEditorState({ doc }), pos)).toBe(href);
  });
});

describe("followLink", () => {
  it("jumps to the first of two same-named headings and opens local files without their heading", () => {
    const opened: string[] = [];
    const h = editor("[t](#Second)\n\n## First\n\n## Second\n\ntext\n\n## Second\n", 0, { openLink: (p) => opened.push(p) });
    followLink(h.view, "#Second");
    expect(h.view.state.selection.main.head).toBe(h.view.state.doc.toString().indexOf("## Second"));
    followLink(h.view, "sub/other.md#x");
    followLink(h.view, "#Missing");
    expect(opened).toEqual(["/notes/sub/other.md"]);
  });
});

describe("openExternal", () => {
  const refusal = (reason: string, scheme: string | null) => ({ ok: { outcome: "refused", reason, scheme } });
  it.each<[string, unknown, string, string | null]>([
    ["javascript:alert(1)", refusal("scheme", "javascript"), "refused", "Not opening a javascript: link"],
    ["C:/a.md", refusal("path", "c"), "refused", "Not opening a local path link"],
    ["nothing", refusal("malformed", null), "refused", "This isn’t a link that can be opened"],
    ["https://a\u200b.io", refusal("invisible", "https"), "refused", "Not opening a link with hidden characters"],
    ["zzz:" + "a".repeat(400), refusal("tooLong", "zzz"), "refused", "Not opening a link too long to confirm in full"],
    ["https://a.io", { ok: { outcome: "opened" } }, "opened", null],
    ["zzz:abc", { ok: { outcome: "cancelled" } }, "cancelled", null],
  ])("%s", async (url, answer, result, notice) => {
    shell = installFakeShell({ open_external: answer as never });
    expect(await openExternal(url)).toBe(result);
    expect(shell.calls).toEqual([{ cmd: "open_external", args: { url } }]);
    const notices = useNotices.getState().notices;
    expect(notices.map((n) => [n.kind, n.key, n.msg])).toEqual(notice ? [["info", "external-open", notice]] : []);
  });

  it("replaces a refusal notice with the next one, and a failed call shows the error and answers failed", async () => {
    shell = installFakeShell({
      open_external: (args) =>
        (args as { url: string }).url === "x:boom"
          ? { err: { code: "OPEN_FAILED", params: { target: "x:boom", detail: "no handler" } } }
          : { ok: { outcome: "refused", reason: (args as { url: string }).url.startsWith("C") ? "path" : "scheme", scheme: "javascript" } },
    });
    await openExternal("javascript:1");
    await openExternal("C:/a.md");
    expect(useNotices.getState().notices.map((n) => n.msg)).toEqual(["Not opening a local path link"]);
    expect(await openExternal("x:boom")).toBe("failed");
    const last = useNotices.getState().notices;
    expect(last).toHaveLength(1);
    expect(last[0].kind).toBe("error");
    expect(last[0].msg).toContain("x:boom");
  });
});

const text = (h: EditorHandle) => h.view.contentDOM.textContent;

describe("links in live preview", () => {
  const long = "https://example.com/a-rather-long-path/and-more";
  it.each<[string, string, number, string]>([
    ["hidden URL and title", '[x](https://a.io "T") end\n\nz', 30, "x end"],
    ["revealed short link", "[x](https://a.io) end\n\nz", 2, "[x](https://a.io) end"],
    ["empty text shows the short label", "[](https://example.com/docs/a) end\n\nz", 40, "example.com/docs/… end"],
    ["revealed long link folds into a chip", `[x](${long}) end\n\nz`, 2, "[x]example.com/a-rather-long-path/… end"],
    ["callout marker stays", "> [!NOTE] T\n\nz", 15, "[!NOTE] T"],
  ])("%s", (_name, doc, cursor, firstLine) => {
    const h = editor(doc, Math.min(cursor, doc.length));
    expect(h.view.contentDOM.querySelector(".cm-line")!.textContent).toBe(firstLine);
  });

  it("a chip's mouse-down shows the full URL until the selection leaves the link", () => {
    const doc = `[x](${long}) end\n\nz`;
    const h = editor(doc, 2);
    const chip = h.view.contentDOM.querySelector(".ql-url-chip") as HTMLElement;
    expect(chip.className).toBe("ql-url-chip ql-state text-muted-foreground");
    expect(chip.title).toBe("Click to edit the link URL");
    chip.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true }));
    expect(h.view.state.selection.main.head).toBe(4);
    expect(text(h)).toContain(long);
    h.view.dispatch({ selection: { anchor: 6 } });
    expect(text(h)).toContain(long);
    h.view.dispatch({ selection: { anchor: doc.length } });
    h.view.dispatch({ selection: { anchor: 2 } });
    expect(h.view.contentDOM.querySelector(".ql-url-chip")).not.toBeNull();
  });

  it("Ctrl-click follows in live and reading modes, not in source or without the key", () => {
    const cases: [EditorMode, boolean, number][] = [
      ["live", true, 1],
      ["reading", true, 1],
      ["source", true, 0],
      ["live", false, 0],
    ];
    for (const [mode, ctrlKey, expected] of cases) {
      const opened: string[] = [];
      const h = editor("[o](other.md#x) tail\n\nz", 20, { mode, openLink: (p) => opened.push(p) });
      h.view.posAtCoords = () => 1;
      h.view.contentDOM.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true, ctrlKey, button: 0 }));
      expect([mode, ctrlKey, opened.length]).toEqual([mode, ctrlKey, expected]);
      if (expected) expect(opened).toEqual(["/notes/other.md"]);
    }
  });
});
