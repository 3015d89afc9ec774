import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { LAZY_CHUNKS, lazyComponent, lazyDialog, listLazyModule, preloadLazyChunks } from "./lazy";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const flush = () => act(async () => {
  await new Promise((r) => setTimeout(r, 0));
});

describe("lazy modules", () => {
  it("load once on first show, then render the module with the properties", async () => {
    const loader = vi.fn(async () => ({ default: ({ who }: { who: string }) => <p>hello {who}</p> }));
    const Hello = lazyComponent(loader);
    render(
      <>
        <Hello who="a" fallback={<i>wait</i>} />
        <Hello who="b" />
      </>,
    );
    expect(screen.getByText("wait")).toBeTruthy();
    await flush();
    expect(screen.getByText("hello a")).toBeTruthy();
    expect(screen.getByText("hello b")).toBeTruthy();
    expect(loader).toHaveBeenCalledTimes(1);
    expect(LAZY_CHUNKS).toContain(Hello.module);
  });

  it("a failed load logs one line, shows the fallback and is tried again next time", async () => {
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    let fail = true;
    const loader = vi.fn(async () => {
      if (fail) throw new Error("chunk missing");
      return { default: () => <p>loaded</p> };
    });
    const Flaky = lazyComponent(loader);
    const first = render(<Flaky fallback="…" />);
    await flush();
    expect(first.container.textContent).toBe("…");
    expect(err.mock.calls[0][0]).toBe("[qlr] lazy chunk:");
    first.unmount();
    fail = false;
    render(<Flaky />);
    await flush();
    expect(screen.getByText("loaded")).toBeTruthy();
    expect(loader).toHaveBeenCalledTimes(2);
  });

  it("a dialog loads only when opened and does not hand `open` on", async () => {
    const seen = vi.fn();
    const loader = vi.fn(async () => ({
      default: (props: Record<string, unknown>) => {
        seen(props);
        return <p>dialog</p>;
      },
    }));
    const Dialog = lazyDialog<{ title: string }>(loader);
    const r = render(<Dialog open={false} title="t" />);
    await flush();
    expect(loader).not.toHaveBeenCalled();
    r.rerender(<Dialog open title="t" />);
    await flush();
    expect(screen.getByText("dialog")).toBeTruthy();
    expect(seen).toHaveBeenLastCalledWith({ title: "t" });
  });

  it("a dialog declared unlisted joins the preload order where it is listed, once", () => {
    const before = lazyComponent(async () => ({ default: () => null }));
    const card = lazyDialog(async () => ({ default: () => null }), { listed: false });
    const after = lazyComponent(async () => ({ default: () => null }));
    expect(LAZY_CHUNKS).not.toContain(card.module);
    listLazyModule(card.module);
    listLazyModule(card.module);
    expect(LAZY_CHUNKS.slice(-3)).toEqual([before.module, after.module, card.module]);
  });

  it("the idle preload loads every registered module once, one at a time, but one declared to load on first show alone", async () => {
    let open = 0;
    let most = 0;
    const loader = () =>
      vi.fn(async () => {
        most = Math.max(most, ++open);
        await new Promise((r) => setTimeout(r, 5));
        open--;
        return { default: () => null };
      });
    const loaders = [loader(), loader(), loader()];
    const shownOnly = loader();
    lazyComponent(loaders[0]!);
    lazyComponent(loaders[1]!);
    // Between the others: the preload passes it by.
    lazyComponent(shownOnly, { preload: false });
    lazyComponent(loaders[2]!);
    preloadLazyChunks();
    preloadLazyChunks();
    await vi.waitFor(() => {
      for (const l of loaders) expect(l).toHaveBeenCalledTimes(1);
    }, { timeout: 20_000 });
    expect(most).toBe(1);
    expect(shownOnly).not.toHaveBeenCalled();
  }, 30_000);
});
