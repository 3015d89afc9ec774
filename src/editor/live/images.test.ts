import { describe, expect, it } from "vitest";
import { assetPathOf, assetUrlFor, imageSizeEdit, parseImageSize, resolveImageUrl } from "./images";
import { ImageFrame } from "./imageFrame";

describe("parseImageSize", () => {
  it.each([
    ["cat|200", { alt: "cat", width: 200 }],
    ["cat|200x100", { alt: "cat", width: 200, height: 100 }],
    ["a|b|300", { alt: "a|b", width: 300 }],
    ["cat\\|200", { alt: "cat", width: 200 }],
    ["|50", { alt: "", width: 50 }],
    ["cat|0", { alt: "cat|0" }],
    ["cat|200X100", { alt: "cat|200X100" }],
    ["cat|-5", { alt: "cat|-5" }],
    ["cat|200x0", { alt: "cat|200x0" }],
    ["cat|wide", { alt: "cat|wide" }],
    ["cat", { alt: "cat" }],
  ])("%s", (text, label) => {
    expect(parseImageSize(text)).toEqual(label);
  });
});

describe("imageSizeEdit", () => {
  it.each([
    ["cat", { width: 320 }, false, { from: 3, to: 3, insert: "|320" }],
    ["cat", { width: 320 }, true, { from: 3, to: 3, insert: "\\|320" }],
    ["", { width: 40 }, false, { from: 0, to: 0, insert: "|40" }],
    ["cat|200x100", { width: 300, height: 150 }, false, { from: 4, to: 11, insert: "300x150" }],
    ["cat\\|200", { width: 250 }, true, { from: 5, to: 8, insert: "250" }],
    ["cat|200", { width: 200 }, false, null],
    ["cat|200x100", { width: 200, height: 100 }, false, null],
  ])("%s to %o", (alt, size, inTable, change) => {
    expect(imageSizeEdit(alt, size, inTable)).toEqual(change);
  });
});

describe("resolveImageUrl", () => {
  const convert = (p: string) => `conv:${p}`;
  it.each([
    ["cat.png", "/home/u/notes", "conv:/home/u/notes/cat.png"],
    ["  img/cat.png ", "/home/u/notes", "conv:/home/u/notes/img/cat.png"],
    ["./a/../cat.png", "/home/u/notes", "conv:/home/u/notes/cat.png"],
    ["my%20pic.png", "/home/u/notes", "conv:/home/u/notes/my pic.png"],
    ["bad%zzname.png", "/home/u/notes", "conv:/home/u/notes/bad%zzname.png"],
    ["<my pic.png>", "/home/u/notes", "conv:/home/u/notes/my pic.png"],
    ["/home/u/notes/sub/cat.png", "/home/u/notes", "conv:/home/u/notes/sub/cat.png"],
    ["../cat.png", "/home/u/notes", null],
    ["sub/../../cat.png", "/home/u/notes", null],
    ["%2E%2E/secret.png", "/home/u/notes", null],
    ["..%2Fsecret.png", "/home/u/notes", null],
    ["/etc/passwd", "/home/u/notes", null],
    ["/home/u/notes-other/cat.png", "/home/u/notes", null],
    ["cat.png", null, null],
    ["", "/home/u/notes", null],
    ["https://example.com/cat.png", "/home/u/notes", "https://example.com/cat.png"],
    ["http://example.com/cat.png", null, "http://example.com/cat.png"],
    ["data:image/png;base64,AAAA", "/home/u/notes", "data:image/png;base64,AAAA"],
    ["asset://localhost/%2Fetc%2Fpasswd", "/home/u/notes", null],
    ["file:///etc/passwd", "/home/u/notes", null],
    ["data:text/html,<b>x</b>", "/home/u/notes", null],
    ["javascript:alert(1)", "/home/u/notes", null],
  ])("%s in %s", (url, folder, result) => {
    expect(resolveImageUrl(url, folder, convert)).toBe(result);
  });
});

describe("asset URL map", () => {
  it("finds the path of a URL it made, and forgets the oldest beyond 500", () => {
    const first = assetUrlFor("/n/first.png");
    expect(first).toBe("asset://localhost/" + encodeURIComponent("/n/first.png"));
    expect(assetPathOf(first)).toBe("/n/first.png");
    for (let i = 0; i < 499; i++) assetUrlFor(`/n/${i}.png`);
    assetUrlFor("/n/first.png"); // made again: the newest
    assetUrlFor("/n/one-more.png");
    expect(assetPathOf(first)).toBe("/n/first.png");
    expect(assetPathOf("asset://localhost/%2Fn%2F0.png")).toBeNull();
    expect(assetPathOf("asset://localhost/%2Fn%2F1.png")).toBe("/n/1.png");
    expect(assetPathOf("https://example.com/x.png")).toBeNull();
  });
});

describe("ImageFrame", () => {
  const loaded = (frame: HTMLElement, width: number, height: number) => {
    const img = frame.querySelector("img")!;
    Object.defineProperty(img, "naturalWidth", { value: width });
    Object.defineProperty(img, "naturalHeight", { value: height });
    img.dispatchEvent(new Event("load"));
    return img;
  };

  it("lays a picture out at the size it loaded at when its frame is made again, until it loads", () => {
    const first = ImageFrame("asset://pics/wide.png", { alt: "w" }).querySelector("img")!;
    expect(first.style.aspectRatio).toBe("");
    loaded(first.parentElement!, 600, 300);
    const again = ImageFrame("asset://pics/wide.png", { alt: "w" });
    const img = again.querySelector("img")!;
    expect([img.style.width, img.style.aspectRatio]).toEqual(["calc(600px * var(--ql-content-zoom, 1))", "600 / 300"]);
    // Loaded again at another size (the file changed): its own shape.
    loaded(again, 200, 100);
    expect([img.style.width, img.style.aspectRatio]).toEqual(["calc(200px * var(--ql-content-zoom, 1))", ""]);
    // Another address knows nothing of it.
    expect(ImageFrame("asset://pics/other.png", { alt: "o" }).querySelector("img")!.style.aspectRatio).toBe("");
  });
});
