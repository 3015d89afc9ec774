// The parse of a big document in the page (WebKit's engine), run by hand: PARSE=1 bench/big-doc/run
// (SIZES_MB=2). Each in a fresh program, the cursor put at the end as soon as it shows: how long the
// background parse takes to reach it; the rest of the parse forced at once, as a contextual key forces
// it, the update that shows the tree and the frame after; later, the editor's parser over the whole
// text anew, RUNS=3 times (its fences' code nested in full, kept trees of it reused).
import { apiReference } from "../../e2e/largeDocument";
import { openNote } from "./window";

type Done = (s: string) => void;
const text = apiReference(Number(process.env.SIZES_MB ?? 2) * 1e6) + "- the last item";

async function inPage(script: (runs: number, done: Done) => void, pause = 0): Promise<void> {
  const a = await openNote(text);
  try {
    await new Promise((r) => setTimeout(r, pause));
    console.log(await a.browser.executeAsync(script, Number(process.env.RUNS ?? 3)));
  } finally {
    await a.stop();
    a.cleanup();
  }
}

// Asked from here every 50 ms: the page answers between the parse's slices.
{
  const a = await openNote(text);
  try {
    const lengthNow = () =>
      a.browser.executeAsync((end: boolean, done: (n: number) => void) => {
        void (window as any).__qlAutomation.editorState().then((m: any) => {
          const view = m.currentEditor()!.view;
          if (end) {
            view.dispatch({ selection: { anchor: view.state.doc.length }, scrollIntoView: true });
            view.focus();
          }
          done((view.state.values as any[]).find((v) => v && v.context && v.context.parser).tree.length);
        });
      }, end);
    let end = true;
    const t0 = Date.now();
    const steps: string[] = [];
    for (let last = -1; Date.now() - t0 < 20_000; ) {
      const len = await lengthNow();
      end = false;
      if (len !== last) steps.push(`${Date.now() - t0}:${Math.round(len / 1000)}k`);
      last = len;
      if (len >= text.length) break;
      await new Promise((r) => setTimeout(r, 50));
    }
    console.log(`the background parse, the cursor at the end (ms:chars parsed) ${steps.join(" ")}`);
  } finally {
    await a.stop();
    a.cleanup();
  }
}

await inPage((_runs: number, done: Done) => {
  void (window as any).__qlAutomation.editorState().then((m: any) => {
    const view = m.currentEditor()!.view;
    view.dispatch({ selection: { anchor: view.state.doc.length }, scrollIntoView: true });
    view.focus();
    requestAnimationFrame(() =>
      setTimeout(() => {
        const field = (view.state.values as any[]).find((v) => v && v.context && v.context.parser);
        const had = field.context.treeLen;
        const t0 = performance.now();
        field.context.work(1e9, view.state.doc.length);
        const t1 = performance.now();
        view.dispatch({});
        const t2 = performance.now();
        requestAnimationFrame(() =>
          setTimeout(() => {
            done(`the rest forced at once: ${had} parsed before; the rest ${Math.round(t1 - t0)} ms, its update ${Math.round(t2 - t1)} ms, to the frame ${Math.round(performance.now() - t2)} ms`);
          }, 0),
        );
      }, 0),
    );
  });
});

await inPage((runs: number, done: Done) => {
  void (window as any).__qlAutomation.editorState().then((m: any) => {
    const view = m.currentEditor()!.view;
    const parser = (view.state.values as any[]).find((v) => v && v.context && v.context.parser).context.parser;
    const doc = view.state.doc.toString();
    const times: number[] = [];
    for (let i = 0; i < runs; i++) {
      const t0 = performance.now();
      parser.parse(doc);
      times.push(Math.round(performance.now() - t0));
    }
    done(`the whole text parsed anew, later: ${times.join(", ")} ms`);
  });
}, 8000);
