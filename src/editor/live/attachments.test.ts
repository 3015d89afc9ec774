import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createEditor, createEditorState, type EditorHandle } from "../core/state";
import "./attachments";
import { resolveImageUrl } from "./images";
import { resolveLinkTarget } from "./links";
import { encodeLinkPath, relativeLink, TREE_PATH_TYPE } from "./attachments";
import { useDocumentStore } from "../../documents/store";
import { type FakeDisk, installFakeDisk } from "../../documents/testDisk";

Range.prototype.getClientRects ??= () => [] as unknown as DOMRectList;
Range.prototype.getBoundingClientRect ??= () => new DOMRect();
// jsdom's files have no arrayBuffer; the web view's do.
Blob.prototype.arrayBuffer ??= function (this: Blob) {
  return new Promise<ArrayBuffer>((resolve) => {
    const r = new FileReader();
    r.onload = () => resolve(r.result as ArrayBuffer);
    r.readAsArrayBuffer(this);
  });
};

let disk: FakeDisk;
let editor: EditorHandle;
let attachmentWrites: Array<{ docPath: string; bytes: number[]; hint: string | null }>;
let failAttachment: unknown = null;

function open(doc: string, docPath: string | null = "/n/a.md", mode: "live" | "reading" = "live", cursor = doc.length) {
  editor = createEditor(
    document.body.appendChild(document.createElement("div")),
    createEditorState({ doc, docPath, mode, selection: { anchor: cursor } }),
  );
}

function file(name: string, type: string, bytes: number[]): File {
  return new File([new Uint8Array(bytes)], name, { type });
}

// jsdom has no DataTransfer: the handlers read only types, items, files and getData.
function transfer(files: File[], data: Record<string, string> = {}) {
  return {
    types: [...Object.keys(data), ...(files.length ? ["Files"] : [])],
    items: files.map((f) => ({ kind: "file", type: f.type, getAsFile: () => f })),
    files,
    getData: (t: string) => data[t] ?? "",
  };
}

function fire(type: "paste" | "drop", dt: ReturnType<typeof transfer>): Event {
  const ev = new Event(type, { bubbles: true, cancelable: true });
  Object.defineProperty(ev, type === "paste" ? "clipboardData" : "dataTransfer", { value: dt });
  editor.view.contentDOM.dispatchEvent(ev);
  return ev;
}

const settle = () => vi.waitFor(() => expect(disk.calls.length).toBeGreaterThan(0)).then(() => new Promise((r) => setTimeout(r, 10)));

beforeEach(() => {
  attachmentWrites = [];
  failAttachment = null;
  disk = installFakeDisk({
    write_attachment: (a) => {
      const args = a as { docPath: string; bytes: number[]; hint: string | null };
      if (failAttachment) return { err: failAttachment };
      attachmentWrites.push(args);
      const ext = args.hint?.endsWith(".gif") ? "gif" : "png";
      return { ok: `attachments/img-${args.bytes.map((b) => b.toString(16).padStart(2, "0")).join("").padEnd(16, "0")}.${ext}` };
    },
  });
  useDocumentStore.getState().clear();
});
afterEach(() => {
  editor?.destroy();
  disk.remove();
});

describe("relativeLink", () => {
  it.each([
    ["/n", "/n/b.md", "b.md"],
    ["/n", "/n/img/x.png", "img/x.png"],
    ["/n/d", "/n/img/x.png", "../img/x.png"],
    ["/n/d/e", "/m/x.md", "../../../m/x.md"],
    ["/n", "/n", "."],
    ["/n/./d/../", "/n//b.md", "b.md"],
    ["/", "/x.md", "x.md"],
    ["/n/A", "/n/a/x.md", "../a/x.md"],
    ["a/../../b", "c", "../../c"],
  ])("from %j to %j is %j", (folder, target, link) => expect(relativeLink(folder, target)).toBe(link));

  it("link paths keep blanks, parentheses, angle brackets and percent signs from ending the link", () => {
    expect(encodeLinkPath("My Notes (old)/<a> 100%.md")).toBe("My%20Notes%20%28old%29/%3Ca%3E%20100%25.md");
  });
});

describe("paste", () => {
  it("a pasted picture is written beside the document and linked with the caret inside the brackets", async () => {
    open("before\n");
    const ev = fire("paste", transfer([file("image.png", "image/png", [1, 2, 3])]));
    expect(ev.defaultPrevented).toBe(true);
    await settle();
    expect(attachmentWrites).toEqual([{ docPath: "/n/a.md", bytes: [1, 2, 3], hint: "image.png" }]);
    const link = "![](attachments/img-0102030000000000.png)";
    expect(editor.getDoc()).toBe("before\n" + link);
    expect(editor.view.state.selection.main.head).toBe("before\n".length + 2);
  });

  it("pasting the same picture twice gives two equal links", async () => {
    open("");
    fire("paste", transfer([file("", "image/png", [9])]));
    await settle();
    fire("paste", transfer([file("", "image/png", [9])]));
    await vi.waitFor(() => expect(attachmentWrites).toHaveLength(2));
    await new Promise((r) => setTimeout(r, 10));
    expect(attachmentWrites[1].hint).toBe("image/png");
    expect(editor.getDoc().match(/img-09/g)).toHaveLength(2);
  });

  it.each([
    ["text only", () => transfer([]), "live" as const, "/n/a.md"],
    ["a file that is not a picture", () => transfer([file("a.pdf", "application/pdf", [1])]), "live" as const, "/n/a.md"],
    ["reading mode", () => transfer([file("a.png", "image/png", [1])]), "reading" as const, "/n/a.md"],
  ])("%s is left to the ordinary paste", async (_n, dt, mode, path) => {
    open("x", path, mode);
    fire("paste", dt());
    await new Promise((r) => setTimeout(r, 10));
    expect(attachmentWrites).toEqual([]);
    expect(editor.getDoc()).toBe("x");
  });

  it("a failed write becomes the save error and inserts nothing", async () => {
    open("x");
    failAttachment = { code: "SAVE_FAILED", params: { path: "/n/attachments/img.png", detail: "disk full" } };
    fire("paste", transfer([file("a.png", "image/png", [1])]));
    await vi.waitFor(() => expect(useDocumentStore.getState().saveError).toBe("Failed to save /n/attachments/img.png: disk full"));
    expect(editor.getDoc()).toBe("x");
  });
});

describe("drop", () => {
  it("three dropped pictures give three lines with the caret after the last", async () => {
    open("");
    const files = [1, 2, 3].map((b) => file(`p${b}.png`, "image/png", [b]));
    expect(fire("drop", transfer(files)).defaultPrevented).toBe(true);
    await vi.waitFor(() => expect(editor.getDoc().split("\n")).toHaveLength(3));
    expect(attachmentWrites.map((w) => w.bytes[0])).toEqual([1, 2, 3]);
    expect(editor.view.state.selection.main.head).toBe(editor.getDoc().length);
  });

  it.each([
    ["/n/b.md", "/n/a.md", "[b](b.md)"],
    ["/n/img/x.png", "/n/a.md", "![](img/x.png)"],
    ["/n/img/x.png", "/n/d/a.md", "![](../img/x.png)"],
    ["/n/Untitled 2.md", "/n/a.md", "[Untitled 2](Untitled%202.md)"],
    ["/n/Plan.MD", "/n/a.md", "[Plan](Plan.MD)"],
    ["/n/d", "/n/a.md", "[d](d)"],
  ])("a tree entry %j dropped on %j becomes %j", (dragged, docPath, text) => {
    open("", docPath);
    expect(fire("drop", transfer([], { [TREE_PATH_TYPE]: dragged })).defaultPrevented).toBe(true);
    expect(editor.getDoc()).toBe(text);
    expect(editor.view.state.selection.main.head).toBe(text.length);
  });

  it.each([
    ["/n/Untitled 2.md", "/n/a.md"],
    ["/n/Notes (old)/a <b> 100%.md", "/n/a.md"],
    ["/n/x (1).png", "/n/d/a.md"],
    ["/n/img/my pic.png", "/n/a.md"],
  ])("the link a tree entry %j gets in %j leads back to it when followed or shown", (dragged, docPath) => {
    open("", docPath);
    fire("drop", transfer([], { [TREE_PATH_TYPE]: dragged }));
    const dest = /\]\((.*)\)$/.exec(editor.getDoc())![1];
    const folder = docPath.slice(0, docPath.lastIndexOf("/"));
    expect(resolveLinkTarget(dest, folder)).toEqual({ kind: "local", absPath: dragged, heading: null });
    if (dragged.endsWith(".png") && dragged.startsWith(folder + "/")) {
      expect(resolveImageUrl(dest, folder, (p) => "conv:" + p)).toBe("conv:" + dragged);
    }
  });

  it("a dropped file that is not a picture is left to the editor", async () => {
    open("x");
    fire("drop", transfer([file("a.txt", "text/plain", [1])]));
    await new Promise((r) => setTimeout(r, 10));
    expect(attachmentWrites).toEqual([]);
  });

  it("an untitled buffer links nothing", async () => {
    open("x", null);
    fire("drop", transfer([], { [TREE_PATH_TYPE]: "/n/b.md" }));
    fire("paste", transfer([file("a.png", "image/png", [1])]));
    await new Promise((r) => setTimeout(r, 10));
    expect(editor.getDoc()).toBe("x");
    expect(attachmentWrites).toEqual([]);
  });
});
