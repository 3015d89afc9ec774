import { afterEach, describe, expect, it, vi } from "vitest";
import { imagesOf, parseInlineItems, renderInlineMarkdown } from "./inlineRender";
import { loadMathRenderer, resetMathRenderer } from "./math";

const html = (text: string, resolve: (u: string) => string | null = (u) => `ok:${u}`, onMath = () => {}) => {
  const div = document.createElement("div");
  div.appendChild(renderInlineMarkdown(text, resolve, onMath));
  return div.innerHTML;
};

describe("parseInlineItems", () => {
  it.each([
    ["", []],
    ["plain", [{ kind: "text", text: "plain" }]],
    ["**bold** x", [{ kind: "strong", children: [{ kind: "text", text: "bold" }] }, { kind: "text", text: " x" }]],
    ["*open", [{ kind: "text", text: "*open" }]],
    ["- item", [{ kind: "text", text: "- item" }]],
    ["# head", [{ kind: "text", text: "# head" }]],
    ["a \\* b", [{ kind: "text", text: "a * b" }]],
    ["~~gone~~", [{ kind: "strike", children: [{ kind: "text", text: "gone" }] }]],
    ["`a|b`", [{ kind: "code", text: "a|b" }]],
    ["$x^2$ y", [{ kind: "math", source: "$x^2$" }, { kind: "text", text: " y" }]],
    ["[](https://e.x)", [{ kind: "link", href: "https://e.x", children: [] }]],
    [
      "[*a* b](u)",
      [{ kind: "link", href: "u", children: [{ kind: "em", children: [{ kind: "text", text: "a" }] }, { kind: "text", text: " b" }] }],
    ],
    ["<b>x</b>", [{ kind: "text", text: "<b>x</b>" }]],
  ])("%j", (text, items) => {
    expect(parseInlineItems(text)).toEqual(items);
  });

  it("finds images at any depth, with their alt offsets and size", () => {
    const text = "a ![one\\|40](1.png) **![two](2.png)**";
    const images = imagesOf(parseInlineItems(text));
    expect(images.map((i) => [i.url, i.label, text.slice(i.labelFrom, i.labelTo), i.source])).toEqual([
      ["1.png", { alt: "one", width: 40 }, "one\\|40", "![one\\|40](1.png)"],
      ["2.png", { alt: "two" }, "two", "![two](2.png)"],
    ]);
  });
});

describe("renderInlineMarkdown", () => {
  afterEach(() => resetMathRenderer());

  it.each([
    ["**b** *i* ~~s~~", "<strong>b</strong> <em>i</em> <s>s</s>"],
    ["`<tag>`", '<code class="ql-inline-code">&lt;tag&gt;</code>'],
    ["[](https://e.x)", '<span class="ql-link" data-ql-href="https://e.x">https://e.x</span>'],
    ["[go](a.md)", '<span class="ql-link" data-ql-href="a.md">go</span>'],
    ["<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;"],
  ])("%j", (text, out) => {
    expect(html(text)).toBe(out);
  });

  it("shows an image the resolver refuses as its source, else a frame", () => {
    expect(html("![cat](../cat.png)", () => null)).toBe("![cat](../cat.png)");
    const div = document.createElement("div");
    div.appendChild(renderInlineMarkdown('![a "b"|30](c.png)', (u) => `ok:${u}`, () => {}));
    const img = div.querySelector("img.ql-image") as HTMLImageElement;
    expect(img.getAttribute("src")).toBe("ok:c.png");
    expect(img.alt).toBe('a "b"');
    expect(img.style.width).toContain("30px");
  });

  it("shows math as source until the converter arrives, then typeset or marked failed", async () => {
    const onMath = vi.fn();
    expect(html("$x^2$", undefined, onMath)).toBe("$x^2$");
    expect(onMath).toHaveBeenCalledTimes(1);
    await new Promise<void>((resolve) => loadMathRenderer(resolve));
    expect(html("$x^2$")).toMatch(/^<span class="ql-math-inline"><math/);
    const div = document.createElement("div");
    div.appendChild(renderInlineMarkdown("$\\notacommand$", () => null, () => {}));
    const failed = div.querySelector(".ql-render-failed")!;
    expect(failed.textContent).toBe("$\\notacommand$");
    expect(failed.getAttribute("data-tip")).toMatch(/^Couldn't render: .*notacommand/);
    expect(failed.hasAttribute("data-ql-render-failed")).toBe(true);
  });
});
