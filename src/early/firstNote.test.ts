import { afterEach, describe, expect, it, vi } from "vitest";
import { holdKeys, inlineRuns, noteLines, showFirstNote, startPage } from "./firstNote";

describe("the launched note's first frame", () => {
  it("draws headings, paragraphs, items and tasks, and a last empty line for the cursor", () => {
    const plain = (text: string) => [{ text }];
    expect(noteLines("# Groceries\n\nMilk, **eggs**.\n\n- [ ] apples\n- [x] coffee\n* bread\n\n###### 小さな見出し\n")).toEqual([
      { kind: "heading", level: 1, runs: plain("Groceries") },
      { kind: "blank" },
      { kind: "text", runs: [{ text: "Milk, " }, { text: "eggs", style: "strong" }, { text: "." }] },
      { kind: "blank" },
      { kind: "item", runs: plain("apples"), task: "open" },
      { kind: "item", runs: plain("coffee"), task: "done" },
      { kind: "item", runs: plain("bread"), task: null },
      { kind: "blank" },
      { kind: "heading", level: 6, runs: plain("小さな見出し") },
      { kind: "blank" },
    ]);
  });

  it.each([
    ["no last line break: the cursor's line shows its marks", "# Title"],
    ["an empty note", ""],
    ["Windows line ends", "# Title\r\n"],
    ["a byte-order mark", "\uFEFF# Title\n"],
    ["emphasis inside a word", "un*frigging*believable\n"],
    ["code in a heading", "# The `x` flag\n"],
    ["emphasis in a done task", "- [x] *done*\n"],
    ["an autolink", "At https://example.org today\n"],
    ["a bare web address", "At www.example.org today\n"],
    ["a tag", "Filed under #work\n"],
    ["a mention", "Ask @claude\n"],
    ["an entity", "Fish &amp; chips\n"],
    ["HTML", "<div>hi</div>\n"],
    ["an escape", "A \\* star\n"],
    ["math", "Costs $5\n"],
    ["a hard break", "First  \nSecond\n"],
    ["a tab", "a\tb\n"],
    ["a quote", "> said\n"],
    ["a fence", "```\ncode\n```\n"],
    ["indented code", "    code\n"],
    ["an ordered list", "1. one\n"],
    ["a nested item", "- one\n  - two\n"],
    ["an item holding a list", "- 1. one\n"],
    ["an item holding another", "- - one\n"],
    ["a rule of spaced marks", "- - -\n"],
    ["a control character", "a\u0007b\n"],
    ["a no-break space", "a\u00a0b\n"],
    ["a zero-width space", "a\u200bb\n"],
    ["a direction mark", "a\u200fb\n"],
    ["right-to-left text", "שלום\n"],
    ["Arabic", "مرحبا\n"],
    ["an empty item", "-\n"],
    ["a rule", "---\n"],
    ["a rule of stars", "***\n"],
    ["a rule of underscores", "___\n"],
    ["a setext underline of dashes", "Title\n--\n"],
    ["front matter", "---\ntitle: x\n---\n"],
    ["a setext heading", "Title\n=====\n"],
    ["a table", "| a | b |\n"],
    ["a heading without a space", "#Title\n"],
    ["seven hashes", "####### Title\n"],
    ["an item right after a paragraph", "Text\n- item\n"],
    ["a paragraph line continuing an item", "- item\nmore\n"],
    ["a trailing space", "Text \n"],
    ["a line too long", "x".repeat(1001) + "\n"],
    ["too many lines", "line\n".repeat(200)],
  ])("leaves %s to the editor", (_what, text) => {
    expect(noteLines(text)).toBeNull();
  });
});

describe("the marks drawn inside a line", () => {
  it.each([
    ["Some **bold** and *em* text", [{ text: "Some " }, { text: "bold", style: "strong" }, { text: " and " }, { text: "em", style: "em" }, { text: " text" }]],
    ["__strong__ (_em_), done.", [{ text: "strong", style: "strong" }, { text: " (" }, { text: "em", style: "em" }, { text: "), done." }]],
    ["Run `make -j8 *` now", [{ text: "Run " }, { text: "make -j8 *", style: "code" }, { text: " now" }]],
    ["x`y`z", [{ text: "x" }, { text: "y", style: "code" }, { text: "z" }]],
    ["**Bold** first", [{ text: "Bold", style: "strong" }, { text: " first" }]],
    ["See [the page](notes/page.md), [the site](https://example.org/a?b=1#c).", [
      { text: "See " }, { text: "the page", style: "link" }, { text: ", " }, { text: "the site", style: "link" }, { text: "." },
    ]],
    ["**日本語** の強調", [{ text: "日本語", style: "strong" }, { text: " の強調" }]],
    ["**Note:** *(aside)*", [{ text: "Note:", style: "strong" }, { text: " " }, { text: "(aside)", style: "em" }]],
  ])("%s", (text, runs) => {
    expect(inlineRuns(text, true)).toEqual(runs);
  });

  it.each([
    ["an emphasis inside a word", "snake_case_name"],
    ["a mark that opens before a space", "a * b * c"],
    ["a mark that closes after a space", "**bold **"],
    ["emphasis right after a word", "a*b*"],
    ["emphasis between CJK characters", "日本**語**です"],
    ["emphasis followed by a letter", "*a*b"],
    ["a lone mark", "2 * 3"],
    ["nested marks", "**a *b* c**"],
    ["three marks", "***both***"],
    ["a code span with spaces at its ends", "` x `"],
    ["a double backtick", "``x``"],
    ["an unclosed code span", "`x"],
    ["a link with a title", "[a](b.md \"T\")"],
    ["a link with marks in its text", "[*a*](b.md)"],
    ["an image", "![a](b.png)"],
    ["a reference link", "[a][b]"],
    ["a link to an address in brackets", "[a](<b c.md>)"],
    ["a footnote", "a[^1]"],
  ])("leaves %s to the editor", (_what, text) => {
    expect(inlineRuns(text, true)).toBeNull();
  });

  it("leaves code and links to the editor where they are not drawn", () => {
    expect(inlineRuns("a `b`", false)).toBeNull();
    expect(inlineRuns("a [b](c.md)", false)).toBeNull();
  });
});

describe("showing and handing over the first frame", () => {
  afterEach(async () => {
    vi.useRealTimers();
    // A drawing still up goes as the editor takes over, and stops holding keys for it.
    document.body.innerHTML = '<div id="root"><div class="cm-content">x</div></div>';
    await new Promise((r) => setTimeout(r, 100));
    document.head.innerHTML = "";
    document.body.innerHTML = "";
    localStorage.clear();
  });

  function serve(note: unknown): void {
    document.body.innerHTML = '<div id="root"></div>';
    const data = document.createElement("script");
    data.type = "application/json";
    data.id = "ql-first-note";
    data.textContent = typeof note === "string" ? note : JSON.stringify(note);
    document.head.append(data);
  }

  it("draws the served note with its marks hidden and keeps it until the editor shows text", async () => {
    serve({ path: "/home/u/notes/groceries.md", text: "# Groceries\n\n- [x] coffee\n" });
    // jsdom lays nothing out: every box is empty, so the note fits.
    expect(showFirstNote(window)).toBe(true);
    // Read once, the served text leaves the page: a long note is not held there for the window's life.
    expect(document.getElementById("ql-first-note")).toBeNull();
    const view = document.getElementById("ql-first-note-view")!;
    expect(view.querySelector(".ql-fn-h1")!.textContent).toBe("Groceries");
    expect(view.querySelector(".ql-fn-mark")!.textContent).toBe("\u2022");
    expect((view.querySelector(".ql-fn-checkbox") as HTMLInputElement).checked).toBe(true);
    expect(view.querySelector(".ql-fn-done")!.textContent).toBe("coffee");
    expect(view.textContent).not.toContain("#");
    expect(view.textContent).not.toContain("[x]");

    const content = document.createElement("div");
    content.className = "cm-content";
    document.getElementById("root")!.append(content);
    await new Promise((r) => setTimeout(r, 50));
    expect(document.getElementById("ql-first-note-view")).not.toBeNull();
    content.textContent = view.querySelector(".ql-fn-content")!.textContent;
    await new Promise((r) => queueMicrotask(() => r(null)));
    // The editor's frame is painted under the drawing first.
    expect(document.getElementById("ql-first-note-view")).not.toBeNull();
    await vi.waitFor(() => expect(document.getElementById("ql-first-note-view")).toBeNull());
    expect(document.getElementById("ql-first-note-style")).toBeNull();
  });

  it("goes at once when the editor shows another document", async () => {
    serve({ path: "/h/n.md", text: "Hello\n" });
    expect(showFirstNote(window)).toBe(true);
    const content = document.createElement("div");
    content.className = "cm-content";
    content.textContent = "Another document";
    document.getElementById("root")!.append(content);
    await new Promise((r) => queueMicrotask(() => r(null)));
    expect(document.getElementById("ql-first-note-view")).toBeNull();
  });

  it.each([
    ["dark", true],
    ["light", false],
  ])("puts the page on the window's %s ground the shell served", (theme, dark) => {
    document.documentElement.classList.toggle("dark", !dark);
    serve({ path: "/n.md", text: "[not drawn](x.md)\n" });
    document.getElementById("ql-first-note")!.setAttribute("data-theme", theme);
    showFirstNote(window);
    expect(document.documentElement.classList.contains("dark")).toBe(dark);
    document.documentElement.classList.remove("dark");
  });

  it("goes at once when a dialog or a card is drawn before the editor", async () => {
    serve({ path: "/n.md", text: "Hello\n" });
    expect(showFirstNote(window)).toBe(true);
    const card = document.createElement("div");
    card.setAttribute("role", "dialog");
    document.body.append(card);
    await vi.waitFor(() => expect(document.getElementById("ql-first-note-view")).toBeNull());
  });

  it("goes a while after the page shows its content without the note's text, and after its limit in any case", async () => {
    serve({ path: "/n.md", text: "Hello\n" });
    expect(showFirstNote(window, { graceMs: 30, limitMs: 60000 })).toBe(true);
    await new Promise((r) => setTimeout(r, 60));
    expect(document.getElementById("ql-first-note-view")).not.toBeNull();
    performance.mark("ql:content-visible");
    await vi.waitFor(() => expect(document.getElementById("ql-first-note-view")).toBeNull());

    vi.useFakeTimers();
    serve({ path: "/n.md", text: "Hello\n" });
    expect(showFirstNote(window, { graceMs: 1000, limitMs: 5000 })).toBe(true);
    vi.advanceTimersByTime(4999);
    expect(document.getElementById("ql-first-note-view")).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(document.getElementById("ql-first-note-view")).toBeNull();
  });

  it("takes the content zoom as the page applies it", () => {
    serve({ path: "/n.md", text: "Hello\n" });
    localStorage.setItem("ql.ui.zoom", "2.54");
    expect(showFirstNote(window)).toBe(true);
    expect(document.documentElement.style.getPropertyValue("--ql-content-zoom")).toBe("2");
    document.documentElement.style.removeProperty("--ql-content-zoom");
  });

  it.each([
    ["nothing served", undefined, null],
    ["data that is not JSON", "{", null],
    ["a note of another kind", { path: "/h/n.md", text: "[a link](x.md)\n" }, null],
    ["a position remembered for the note", { path: "/h/n.md", text: "Hi\n" }, { positions: { "/h/n.md": { anchor: 0, head: 0, top: 0 } } }],
    ["a selection that ends at the end", { path: "/h/n.md", text: "Hi\n" }, { positions: { "/h/n.md": { anchor: 1, head: 3, top: 0 } } }],
    ["a remembered scroll", { path: "/h/n.md", text: "Hi\n" }, { positions: { "/h/n.md": { anchor: 3, head: 3, top: 2 } } }],
    ["a position that cannot be read", { path: "/h/n.md", text: "Hi\n" }, { positions: { "/h/n.md": null } }],
    ["the home's side panel docked", { path: "/h/n.md", text: "Hi\n" }, { sidebar: { open: true, width: 224 } }],
    ["the agents' sidebar open", { path: "/h/n.md", text: "Hi\n" }, { agentSidebar: { open: true, width: 320 } }],
    ["a home record that cannot be read", { path: "/h/n.md", text: "Hi\n" }, "{"],
  ])("draws nothing for %s", (_what, note, home) => {
    if (note === undefined) document.body.innerHTML = '<div id="root"></div>';
    else serve(note);
    if (home !== null) localStorage.setItem("ql.home:/h", typeof home === "string" ? home : JSON.stringify(home));
    expect(showFirstNote(window)).toBe(false);
    expect(document.getElementById("ql-first-note-view")).toBeNull();
  });

  it("draws the note whose remembered position is where a fresh open puts it, at its end", () => {
    serve({ path: "/h/n.md", text: "Hi\n" });
    localStorage.setItem("ql.home:/h", JSON.stringify({ sidebar: { open: false }, positions: { "/h/n.md": { anchor: 3, head: 3, top: 0 } } }));
    expect(showFirstNote(window)).toBe(true);
  });

  it("draws the note where another home's memory does not reach it", () => {
    serve({ path: "/h/n.md", text: "Hi\n" });
    localStorage.setItem("ql.home:/hx", JSON.stringify({ sidebar: { open: true } }));
    localStorage.setItem("ql.home:/other", JSON.stringify({ positions: { "/h/n.md": {} } }));
    expect(showFirstNote(window)).toBe(true);
  });

  it("loads the entry module at once without a note, and after the note's frame with one", async () => {
    const entries = () => [...document.head.querySelectorAll("script[type=module]")].map((s) => s.getAttribute("src"));
    document.body.innerHTML = '<div id="root"></div>';
    startPage(window, "/assets/index-1.js");
    expect(entries()).toEqual(["/assets/index-1.js"]);

    document.head.innerHTML = "";
    serve({ path: "/n.md", text: "Hello\n" });
    startPage(window, "/assets/index-2.js");
    expect(entries()).toEqual([]);
    await vi.waitFor(() => expect(entries()).toEqual(["/assets/index-2.js"]));
  });
});

describe("keys typed over the first frame", () => {
  afterEach(() => {
    document.body.innerHTML = "";
    delete (document as { execCommand?: unknown }).execCommand;
  });

  // jsdom has no editing commands: the page's own stands in, recording what it is asked.
  const stubExec = (fn: (cmd: string, ui: boolean, value: string) => boolean) => {
    const calls: string[] = [];
    Object.defineProperty(document, "execCommand", {
      configurable: true,
      value: (cmd: string, ui: boolean, value: string) => (calls.push(cmd), fn(cmd, ui, value)),
    });
    return calls;
  };

  const press = (key: string, more: KeyboardEventInit = {}) => {
    const e = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...more });
    (document.activeElement ?? document.body).dispatchEvent(e);
    return e;
  };

  function editorWithFocus(): { content: HTMLElement; seen: string[] } {
    document.body.innerHTML = '<div id="root"><div class="cm-content" contenteditable="true">Note</div></div>';
    const content = document.querySelector<HTMLElement>(".cm-content")!;
    const seen: string[] = [];
    content.addEventListener("keydown", (e) => seen.push(`key ${e.key}`));
    content.focus();
    return { content, seen };
  }

  it("reach the editor in order once it has the focus: text typed, Enter and Backspace as its own keys", () => {
    document.body.innerHTML = '<div id="root"></div>';
    const hand = holdKeys(window);
    const typed = [press("a"), press("é"), press("Backspace"), press("b"), press("Enter"), press("Backspace"), press("Backspace"), press("c")];
    expect(typed.every((e) => e.defaultPrevented)).toBe(true);
    // Left alone: shortcuts, keys of their own, composition.
    expect([press("s", { ctrlKey: true }), press("ArrowUp"), press("F5"), press("x", { isComposing: true })].some((e) => e.defaultPrevented)).toBe(false);

    const { seen } = editorWithFocus();
    const calls = stubExec((_cmd, _ui, value) => (seen.push(`text ${value}`), true));
    hand();
    expect(seen).toEqual(["text ab", "key Enter", "key Backspace", "key Backspace", "text c"]);
    expect(calls).toEqual(["insertText", "insertText"]);
    hand();
    expect(seen).toHaveLength(5);
  });

  it("are handed over before a key that reaches the focused editor, and not held after", () => {
    document.body.innerHTML = '<div id="root"></div>';
    holdKeys(window);
    press("a");
    const { seen } = editorWithFocus();
    stubExec((_cmd, _ui, value) => (seen.push(`text ${value}`), true));
    const direct = press("z");
    expect(direct.defaultPrevented).toBe(false);
    expect(seen).toEqual(["text a", "key z"]);
    press("y");
    expect(seen).toEqual(["text a", "key z", "key y"]);
  });

  it("are dropped where no editor takes the focus", () => {
    document.body.innerHTML = '<div id="root"></div>';
    const hand = holdKeys(window);
    press("a");
    const calls = stubExec(() => true);
    hand();
    expect(calls).toEqual([]);
    expect(press("b").defaultPrevented).toBe(false);
  });
});
