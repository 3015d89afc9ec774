// Fixes carried on the installed CodeMirror packages and their Markdown parser, applied to their
// ES module builds at build time by ./plugin.ts. Each text must occur exactly once in its file, or
// the build stops: an upgrade of a package has to be checked against these by hand.

export interface SourceFix {
  name: string;
  /** the package whose `dist/index.js` this changes */
  pkg: "@codemirror/view" | "@codemirror/state" | "@codemirror/language" | "@lezer/markdown";
  find: string;
  replace: string;
  why: string;
}

export const CODEMIRROR_FIXES: readonly SourceFix[] = [
  {
    name: "height-map-skip-settled-branches",
    pkg: "@codemirror/view",
    find: `    updateHeight(oracle, offset = 0, force = false, measured) {
        let { left, right } = this, rightStart = offset + left.length + this.break, rebalance = null;`,
    replace: `    updateHeight(oracle, offset = 0, force = false, measured) {
        // A branch that is not outdated has no outdated node below it, so unless forced or
        // measured here its children would all return unchanged.
        if (!force && !this.outdated && !(measured && measured.more && measured.from <= offset + this.length))
            return this;
        let { left, right } = this, rightStart = offset + left.length + this.break, rebalance = null;`,
    why: "each update walked the whole height map (every line and block widget of the document) to find the few nodes that changed",
  },
  {
    name: "height-deco-compare-shares-point-chunks",
    pkg: "@codemirror/view",
    find: `function heightRelevantDecoChanges(a, b, diff) {
    let comp = new DecorationComparator;
    RangeSet.compare(a, b, diff, comp, 0);`,
    replace: `function heightRelevantDecoChanges(a, b, diff, sharePoints) {
    let comp = new DecorationComparator;
    RangeSet.compare(a, b, diff, comp, 0, sharePoints);`,
    why: "comparing the decorations of two updates walked every block widget of the document, none of their unchanged chunks being skipped",
  },
  {
    name: "height-deco-compare-keeps-rank-order",
    pkg: "@codemirror/view",
    find: `heightRelevantDecoChanges(prevDeco, this.stateDeco, update ? update.changes : ChangeSet.empty(this.state.doc.length)));`,
    replace: `heightRelevantDecoChanges(prevDeco, this.stateDeco, update ? update.changes : ChangeSet.empty(this.state.doc.length), !update.transactions.some(tr => tr.reconfigured)));`,
    why: "skipping shared point chunks is exact only while the decoration sources keep their order, which a new configuration may change",
  },
  {
    name: "nested-editor-selection-is-its-own",
    pkg: "@codemirror/view",
    find: `        let local = hasSelection(this.dom, range);
        // Detect the situation where the browser has, on focus, moved the`,
    replace: `        let local = hasSelection(this.dom, range);
        // A selection in another editor shown inside this one (in a widget) is that editor's.
        if (local) {
            let node = range.anchorNode, elt = node.nodeType == 1 ? node : node.parentNode;
            if (elt && elt.closest && elt.closest(".cm-content") != this.dom)
                local = false;
        }
        // Detect the situation where the browser has, on focus, moved the`,
    why: "a key in an editor nested in a widget made the outer view read its selection as its own and update a second time",
  },
  {
    name: "text-size-kept-through-width-change",
    pkg: "@codemirror/view",
    find: `            if (refresh || oracle.lineWrapping && Math.abs(contentWidth - oldContentWidth) > oracle.charWidth) {
                let { lineHeight, charWidth, textHeight } = view.docView.measureTextSize();`,
    replace: `            if (refresh || oracle.lineWrapping && Math.abs(contentWidth - oldContentWidth) > oracle.charWidth) {
                // A new width alone leaves the text's size as measured: read again from a drawn line
                // if one serves, else kept, instead of laying out a dummy line and all around it.
                let { lineHeight, charWidth, textHeight } = view.docView.measureTextSize(refresh ? null : oracle);`,
    why: "an editor whose width follows its text (one in a table cell) laid out a dummy line, and the table around it, twice on every key that widened it",
  },
  {
    name: "text-size-kept-without-a-measurable-line",
    pkg: "@codemirror/view",
    find: `    measureTextSize() {
        let lineMeasure = this.tile.blockTiles(tile => {`,
    replace: `    measureTextSize(kept = null) {
        let lineMeasure = this.tile.blockTiles(tile => {`,
    why: "takes the size to keep where no drawn line can be measured",
  },
  {
    name: "text-size-kept-instead-of-a-dummy-line",
    pkg: "@codemirror/view",
    find: `        if (lineMeasure)
            return lineMeasure;
        // If no workable line exists, force a layout of a measurable element`,
    replace: `        // A short line has too few letters to stand for the text's width: its width a character
        // ranges a fifth either way with the letters it holds, and every estimate of a wrapped
        // document with it. The width comes from the sample text below, or stays as it was.
        if (lineMeasure && kept)
            return { lineHeight: lineMeasure.lineHeight, charWidth: kept.charWidth, textHeight: lineMeasure.textHeight };
        if (kept)
            return { lineHeight: kept.lineHeight, charWidth: kept.charWidth, textHeight: kept.textHeight };
        // If no workable line exists, force a layout of a measurable element`,
    why: "keeps the size measured before where no drawn line can be measured and nothing asked for it to be measured again; the width of a character was read from whichever short line was drawn, so the estimates of a whole long document swung by a tenth from one place to the next",
  },
  {
    name: "new-state-laid-out-at-its-scroll-target",
    pkg: "@codemirror/view",
    find: `    setState(newState) {
        var _a;`,
    replace: `    setState(newState, scrollTo = null) {
        var _a;
        // A new state shown at a place far down builds its plugins and lines there at once,
        // instead of for the top of the document first, thrown away by the scroll after it.
        let target = scrollTo && scrollTo.is(scrollIntoView) ? scrollTo.value.clip(newState) : null;`,
    why: "a state set and then scrolled far down built the view's plugins and lines for the top of the document, only to build them again at the scroll's place",
  },
  {
    name: "new-state-view-state-takes-the-target",
    pkg: "@codemirror/view",
    find: `            this.viewState = new ViewState(this, newState);`,
    replace: `            this.viewState = new ViewState(this, newState, target);`,
    why: "hands setState's scroll target to the view state it makes",
  },
  {
    name: "view-state-starts-at-its-scroll-target",
    pkg: "@codemirror/view",
    find: `class ViewState {
    constructor(view, state) {`,
    replace: `class ViewState {
    constructor(view, state, initialTarget = null) {`,
    why: "the view state made with a scroll target",
  },
  {
    name: "view-state-scroll-target-kept",
    pkg: "@codemirror/view",
    find: `        this.scrollTarget = null;
        // Briefly set to true when printing`,
    replace: `        this.scrollTarget = initialTarget;
        // Briefly set to true when printing`,
    why: "the first measure scrolls to the target, as after a transaction's scroll",
  },
  {
    name: "view-state-first-viewport-at-its-target",
    pkg: "@codemirror/view",
    find: `            this.viewport = this.getViewport(0, null);
            if (!this.updateForViewport())`,
    replace: `            this.viewport = this.getViewport(0, initialTarget);
            if (!this.updateForViewport())`,
    why: "the first viewport holds the target's lines rather than the document's top",
  },
  {
    name: "range-compare-share-points-option",
    pkg: "@codemirror/state",
    find: `    minPointSize = -1) {
        let a = oldSets.filter(set => set.maxPoint > 0 || !set.isEmpty && set.maxPoint >= minPointSize);
        let b = newSets.filter(set => set.maxPoint > 0 || !set.isEmpty && set.maxPoint >= minPointSize);
        let sharedChunks = findSharedChunks(a, b, textDiff);`,
    replace: `    minPointSize = -1, 
    /**
    Also skip untouched chunks holding non-empty points that both sides share, where no
    unshared range touches them. Only sound while both lists keep their sets in the same order.
    */
    sharePoints = false) {
        let a = oldSets.filter(set => set.maxPoint > 0 || !set.isEmpty && set.maxPoint >= minPointSize);
        let b = newSets.filter(set => set.maxPoint > 0 || !set.isEmpty && set.maxPoint >= minPointSize);
        let sharedChunks = findSharedChunks(a, b, textDiff, sharePoints);
        if (sharePoints)
            keepPointChunksApart(sharedChunks, a, b, minPointSize);`,
    why: "lets the view's height comparison skip unchanged chunks of block widgets instead of walking all of them",
  },
  {
    name: "shared-chunks-with-points",
    pkg: "@codemirror/state",
    find: `function findSharedChunks(a, b, textDiff) {
    let inA = new Map();
    for (let set of a)
        for (let i = 0; i < set.chunk.length; i++)
            if (set.chunk[i].maxPoint <= 0)
                inA.set(set.chunk[i], set.chunkPos[i]);`,
    replace: `function findSharedChunks(a, b, textDiff, sharePoints = false) {
    let inA = new Map();
    for (let set of a)
        for (let i = 0; i < set.chunk.length; i++)
            if (set.chunk[i].maxPoint <= 0 || sharePoints)
                inA.set(set.chunk[i], set.chunkPos[i]);`,
    why: "offers untouched chunks with non-empty points for sharing; keepPointChunksApart then drops those that could hide or be hidden by a changed range",
  },
  {
    name: "shared-point-chunks-kept-apart",
    pkg: "@codemirror/state",
    find: `class LayerCursor {
    constructor(layer, skip, minPoint, rank = 0) {`,
    replace: `// A point hides what it covers, so skipping a shared chunk with non-empty points on both sides
// is exact only where no unshared range (of any layer, on either side) reaches into it: there
// every position sees the same ranges with and without the skip. Drops the others from \`shared\`.
function keepPointChunksApart(shared, a, b, minPointSize) {
    let spansA = unsharedSpans(a, shared, minPointSize), spansB = unsharedSpans(b, shared, minPointSize);
    for (let [sets, spans] of [[a, spansA], [b, spansB]])
        for (let set of sets)
            for (let i = 0; i < set.chunk.length; i++) {
                let chunk = set.chunk[i];
                if (chunk.maxPoint > 0 && shared.has(chunk) && spans.touches(set.chunkPos[i], set.chunkPos[i] + chunk.length))
                    shared.delete(chunk);
            }
}
// The ranges a comparison walks outside the shared chunks, as a query for ranges meeting [from, to].
function unsharedSpans(sets, shared, minPointSize) {
    let from = [], to = [];
    for (let set of sets)
        for (let layer = set; !layer.isEmpty; layer = layer.nextLayer)
            for (let i = 0; i < layer.chunk.length; i++) {
                let chunk = layer.chunk[i], pos = layer.chunkPos[i];
                if (shared.has(chunk) || chunk.maxPoint < minPointSize)
                    continue;
                for (let j = 0; j < chunk.value.length; j++)
                    if (minPointSize < 0 || chunk.value[j].point && chunk.to[j] - chunk.from[j] >= minPointSize) {
                        from.push(pos + chunk.from[j]);
                        to.push(pos + chunk.to[j]);
                    }
            }
    let order = from.map((_, i) => i).sort((x, y) => from[x] - from[y]);
    // starts[k]: the k-th smallest start; reach[k]: the furthest end among those k+1 ranges
    let starts = order.map(i => from[i]), reach = [];
    for (let k = 0, max = -1000000000 /* C.Far */; k < order.length; k++)
        reach.push(max = Math.max(max, to[order[k]]));
    return {
        touches(qFrom, qTo) {
            let lo = 0, hi = starts.length;
            while (lo < hi) {
                let mid = (lo + hi) >> 1;
                if (starts[mid] <= qTo)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            return lo > 0 && reach[lo - 1] >= qFrom;
        }
    };
}
class LayerCursor {
    constructor(layer, skip, minPoint, rank = 0) {`,
    why: "sharing a chunk whose points cover a changed range elsewhere would hide that change",
  },
  {
    name: "long-wrapped-line-drawn-near-the-view",
    pkg: "@codemirror/view",
    find: `let margin = wrapping ? 10000 /* LG.MarginWrap */ : 2000 /* LG.Margin */, halfMargin = margin >> 1, doubleMargin = margin << 1;`,
    replace: `// A wrapped line is still cut only from 20,000 characters on, but is drawn 2,500 characters
        // either side of the view rather than 10,000: the browser lays the drawn part out again on
        // every key in it.
        let margin = wrapping ? 2500 : 2000 /* LG.Margin */, halfMargin = margin >> 1, doubleMargin = (wrapping ? 10000 /* LG.MarginWrap */ : margin) << 1;`,
    why: "a key typed into a wrapped line of 100,000 characters made the browser lay out the 10,000 drawn around the cursor again, about 45 ms",
  },
  {
    name: "drawn-text-facet",
    pkg: "@codemirror/view",
    find: `class HeightOracle {
    constructor(lineWrapping) {`,
    replace: `// Where decorations the height map never sees (a view plugin's) draw lines other than their
// source, the text a line draws, for the estimates of lines not drawn yet. Its value has
// lines(doc, from, to, lineLength): over lines from..to (numbers, inclusive) the source characters
// not drawn as text (fewer where drawn wider), the line heights taken beyond one a line, and the
// rows the lines wrap to at lineLength (0: not wrapping), each line estimated on its own.
const drawnText = /*@__PURE__*/Facet.define({ combine: values => values.length ? values[0] : null });
// With it, a gap's estimate is the sum of its lines' own, so that a gap split by lines drawn in it
// keeps the heights of the rest; its height is shared out in proportion to those estimates.
function drawnLines(oracle, from, to) {
    return oracle.drawn.lines(oracle.doc, from, to, oracle.lineWrapping ? oracle.lineLength : 0);
}
function drawnGapMetrics(gap, oracle, offset) {
    let doc = oracle.doc, first = doc.lineAt(offset).number, last = doc.lineAt(offset + gap.length).number;
    let d = drawnLines(oracle, first, last), units = d.rows + d.extra;
    return { first, last, perUnit: units > 0 ? gap.height / units : 0 };
}
// The top of a gap's line below the gap's top, and its height.
function drawnGapTop(m, oracle, line) {
    if (line.number <= m.first)
        return 0;
    let d = drawnLines(oracle, m.first, line.number - 1);
    return m.perUnit * (d.rows + d.extra);
}
function drawnGapHeight(m, oracle, line) {
    let d = drawnLines(oracle, line.number, line.number);
    return m.perUnit * (d.rows + d.extra);
}
function drawnGapBlockAt(gap, oracle, top, offset, height) {
    let m = drawnGapMetrics(gap, oracle, offset), doc = oracle.doc, lo = m.first, hi = m.last, y = height - top;
    while (lo < hi) {
        let mid = (lo + hi + 1) >> 1;
        if (drawnGapTop(m, oracle, doc.line(mid)) <= y)
            lo = mid;
        else
            hi = mid - 1;
    }
    let line = doc.line(lo);
    return new BlockInfo(line.from, line.length, top + drawnGapTop(m, oracle, line), drawnGapHeight(m, oracle, line), 0);
}
class HeightOracle {
    constructor(lineWrapping) {
        this.drawn = null;`,
    why: "lets the live preview tell the height estimates what it draws: they counted hidden link targets and marks as text, so lines drawn at last came out far shorter, the view moved and the measure loop restarted",
  },
  {
    name: "drawn-text-in-gap-estimate",
    pkg: "@codemirror/view",
    find: `    heightForGap(from, to) {
        let lines = this.doc.lineAt(to).number - this.doc.lineAt(from).number + 1;
        if (this.lineWrapping)
            lines += Math.max(0, Math.ceil(((to - from) - (lines * this.lineLength * 0.5)) / this.lineLength));
        return this.lineHeight * lines;
    }`,
    replace: `    heightForGap(from, to) {
        if (this.drawn) {
            let d = drawnLines(this, this.doc.lineAt(from).number, this.doc.lineAt(to).number);
            return this.lineHeight * (d.rows + d.extra);
        }
        let lines = this.doc.lineAt(to).number - this.doc.lineAt(from).number + 1;
        if (this.lineWrapping)
            lines += Math.max(0, Math.ceil(((to - from) - (lines * this.lineLength * 0.5)) / this.lineLength));
        return this.lineHeight * lines;
    }`,
    why: "a gap of lines not drawn yet is estimated from the text drawn, not from the source, as the sum of its lines",
  },
  {
    name: "drawn-text-in-line-estimate",
    pkg: "@codemirror/view",
    find: `        if (estimate) {
            this.spaceAbove = 0;
            this.setHeight(Math.max(this.widgetHeight, oracle.heightForLine(this.length - this.collapsed)) +
                this.breaks * oracle.lineHeight);
        }`,
    replace: `        if (estimate) {
            this.spaceAbove = 0;
            let length = this.length - this.collapsed, extra = 0;
            if (oracle.drawn) {
                let d = drawnLines(oracle, oracle.doc.lineAt(offset).number, oracle.doc.lineAt(offset + this.length).number);
                length = Math.max(0, length - d.hidden);
                extra = d.extra * oracle.lineHeight;
            }
            this.setHeight(Math.max(this.widgetHeight, oracle.heightForLine(length) + extra) +
                this.breaks * oracle.lineHeight);
        }`,
    why: "a line not drawn yet is estimated from the text it draws, as the gaps are",
  },
  {
    name: "drawn-text-in-gap-metrics",
    pkg: "@codemirror/view",
    find: `    heightMetrics(oracle, offset) {
        let firstLine = oracle.doc.lineAt(offset).number, lastLine = oracle.doc.lineAt(offset + this.length).number;`,
    replace: `    heightMetrics(oracle, offset) {
        if (oracle.drawn) {
            let m = drawnGapMetrics(this, oracle, offset);
            return { firstLine: m.first, lastLine: m.last, perLine: m.perUnit, perChar: 0 };
        }
        let firstLine = oracle.doc.lineAt(offset).number, lastLine = oracle.doc.lineAt(offset + this.length).number;`,
    why: "a gap's measured lines are compared with the share the drawn text gives them",
  },
  {
    name: "drawn-text-in-gap-block-at",
    pkg: "@codemirror/view",
    find: `    blockAt(height, oracle, top, offset) {
        let { firstLine, lastLine, perLine, perChar } = this.heightMetrics(oracle, offset);`,
    replace: `    blockAt(height, oracle, top, offset) {
        if (oracle.drawn)
            return drawnGapBlockAt(this, oracle, top, offset, height);
        let { firstLine, lastLine, perLine, perChar } = this.heightMetrics(oracle, offset);`,
    why: "the line at a height inside a gap is the one whose share of the gap holds that height",
  },
  {
    name: "drawn-text-in-gap-line-at",
    pkg: "@codemirror/view",
    find: `        let { firstLine, perLine, perChar } = this.heightMetrics(oracle, offset);
        let line = oracle.doc.lineAt(value), lineHeight = perLine + line.length * perChar;`,
    replace: `        if (oracle.drawn) {
            let m = drawnGapMetrics(this, oracle, offset), line = oracle.doc.lineAt(value);
            return new BlockInfo(line.from, line.length, top + drawnGapTop(m, oracle, line), drawnGapHeight(m, oracle, line), 0);
        }
        let { firstLine, perLine, perChar } = this.heightMetrics(oracle, offset);
        let line = oracle.doc.lineAt(value), lineHeight = perLine + line.length * perChar;`,
    why: "a position inside a gap gets its line's own share of the gap",
  },
  {
    name: "drawn-text-in-gap-lines",
    pkg: "@codemirror/view",
    find: `        to = Math.min(to, offset + this.length);
        let { firstLine, perLine, perChar } = this.heightMetrics(oracle, offset);`,
    replace: `        to = Math.min(to, offset + this.length);
        if (oracle.drawn) {
            let m = drawnGapMetrics(this, oracle, offset), line = oracle.doc.lineAt(from);
            for (let lineTop = top + drawnGapTop(m, oracle, line);;) {
                let height = drawnGapHeight(m, oracle, line);
                f(new BlockInfo(line.from, line.length, lineTop, height, 0));
                if (line.to + 1 > to)
                    return;
                lineTop += height;
                line = oracle.doc.line(line.number + 1);
            }
        }
        let { firstLine, perLine, perChar } = this.heightMetrics(oracle, offset);`,
    why: "the lines of a gap walked in turn get the same shares as asked for one by one",
  },
  {
    name: "drawn-text-read-by-the-view-state",
    pkg: "@codemirror/view",
    find: `        this.heightOracle = new HeightOracle(guessWrapping);
        this.stateDeco = staticDeco(state);`,
    replace: `        this.heightOracle = new HeightOracle(guessWrapping);
        this.heightOracle.drawn = state.facet(drawnText);
        this.stateDeco = staticDeco(state);`,
    why: "a view starts with the estimates of the text its configuration draws",
  },
  {
    name: "drawn-text-change-estimates-again",
    pkg: "@codemirror/view",
    find: `        clearHeightChangeFlag();
        this.heightMap = this.heightMap.applyChanges(this.stateDeco, update.startState.doc, this.heightOracle.setDoc(this.state.doc), heightChanges);`,
    replace: `        clearHeightChangeFlag();
        let drawn = this.state.facet(drawnText);
        if (drawn != this.heightOracle.drawn) {
            // Another way of drawing the text: every estimate made for the old one is wrong.
            this.heightOracle.drawn = drawn;
            heightChanges = [new ChangedRange(0, update.startState.doc.length, 0, this.state.doc.length)];
        }
        this.heightMap = this.heightMap.applyChanges(this.stateDeco, update.startState.doc, this.heightOracle.setDoc(this.state.doc), heightChanges);`,
    why: "a configuration that starts or stops drawing other text than the source builds the heights again",
  },
  {
    name: "drawn-text-facet-exported",
    pkg: "@codemirror/view",
    find: `EditorView.decorations = decorations;`,
    replace: `EditorView.decorations = decorations;
EditorView.drawnText = drawnText;`,
    why: "the facet the live preview provides its count to",
  },
  {
    name: "scroll-target-waits-for-the-scroller-laid-out",
    pkg: "@codemirror/view",
    find: `                    if (this.viewState.editorHeight) {
                        if (this.viewState.scrollTarget) {
                            this.docView.scrollIntoView(this.viewState.scrollTarget);`,
    replace: `                    if (this.viewState.editorHeight) {
                        if (this.viewState.scrollTarget && this.scrollDOM.clientHeight > this.dom.clientHeight + 1) {
                            // The scroller is not laid out inside its editor yet (its styles not applied
                            // while the page's sheets load): a scroll now goes nowhere and is lost. Kept,
                            // and tried again on the next frame, before that frame is drawn.
                            this.win.requestAnimationFrame(() => { if (!this.destroyed && this.measureScheduled < 0) this.measure(); });
                            break;
                        }
                        if (this.viewState.scrollTarget) {
                            this.docView.scrollIntoView(this.viewState.scrollTarget);`,
    why: "a document opened at its end, whose editor first measured before the page's styles had confined its scroller, was shown at its top with the cursor's line out of view",
  },
  {
    name: "text-size-read-from-a-plain-line",
    pkg: "@codemirror/view",
    find: `            if (tile.isLine() && tile.children.length && tile.length <= 20) {`,
    replace: `            // A line with a line decoration may be drawn in another font (a code block's, a
            // heading's): the text's size is read from a line drawn as the editor's text only.
            if (tile.isLine() && tile.children.length && tile.length <= 20 && tile.dom.className == "cm-line") {`,
    why: "the text's size read from a short line of a code block (another font, another line height) made every estimate of the document shrink by a tenth, then grow back when a plain line was read",
  },
  {
    name: "scroll-target-made-when-the-loop-gives-up",
    pkg: "@codemirror/view",
    find: `                    console.warn(this.measureRequests.length
                        ? "Measure loop restarted more than 5 times"
                        : "Viewport failed to stabilize");
                    break;`,
    replace: `                    console.warn(this.measureRequests.length
                        ? "Measure loop restarted more than 5 times"
                        : "Viewport failed to stabilize");
                    // A scroll still waiting is made now, where the heights so far put its target,
                    // rather than this frame being drawn at the old place.
                    if (this.viewState.scrollTarget && this.viewState.editorHeight && this.scrollDOM.clientHeight <= this.dom.clientHeight + 1) {
                        this.docView.scrollIntoView(this.viewState.scrollTarget);
                        this.viewState.scrollTarget = null;
                    }
                    break;`,
    why: "a new document whose measure loop gave up before its scroll was drawn for a frame or more at the old document's place, blank",
  },
  {
    name: "char-width-from-the-sample-text",
    pkg: "@codemirror/view",
    find: `            dummy.remove();
        });
        return { lineHeight, charWidth, textHeight };`,
    replace: `            dummy.remove();
        });
        if (lineMeasure)
            return { lineHeight: lineMeasure.lineHeight, charWidth, textHeight: lineMeasure.textHeight };
        return { lineHeight, charWidth, textHeight };`,
    why: "a drawn line still gives the line height, the sample text the width of a character",
  },
  {
    name: "link-end-walks-only-the-parts-since-the-last-link",
    pkg: "@lezer/markdown",
    find: `        // Scanning back to the next link/image start marker
        for (let i = cx.parts.length - 1; i >= 0; i--) {
            let part = cx.parts[i];
            if (part instanceof InlineDelimiter && (part.type == LinkStart || part.type == ImageStart)) {
                // If this one has been set invalid (because it would produce
                // a nested link) or there's no valid link here ignore both.
                if (!part.side || cx.skipSpace(part.to) == start && !/[(\\[]/.test(cx.slice(start + 1, start + 2))) {
                    cx.parts[i] = null;
                    return -1;
                }
                // Finish the content and replace the entire range in
                // this.parts with the link/image node.
                let content = cx.takeContent(i);
                let link = cx.parts[i] = finishLink(cx, content, part.type == LinkStart ? Type.Link : Type.Image, part.from, start + 1);
                // Set any open-link markers before this link to invalid.
                if (part.type == LinkStart)
                    for (let j = 0; j < i; j++) {
                        let p = cx.parts[j];
                        if (p instanceof InlineDelimiter && p.type == LinkStart)
                            p.side = 0 /* Mark.None */;
                    }
                return link.to;
            }
        }
        return -1;`,
    replace: `        // Scanning back to the next link/image start marker, no further than where the last scan
        // that found none began: openers are only ever added above the parts there were.
        for (let i = cx.parts.length - 1, floor = Math.min(cx.qlNoOpenerBelow || 0, cx.parts.length); i >= floor; i--) {
            let part = cx.parts[i];
            if (part instanceof InlineDelimiter && (part.type == LinkStart || part.type == ImageStart)) {
                // If this one has been set invalid (because it would produce
                // a nested link) or there's no valid link here ignore both.
                if (!part.side || cx.skipSpace(part.to) == start && !/[(\\[]/.test(cx.slice(start + 1, start + 2))) {
                    cx.parts[i] = null;
                    return -1;
                }
                // Finish the content and replace the entire range in
                // this.parts with the link/image node.
                let content = cx.takeContent(i);
                let link = cx.parts[i] = finishLink(cx, content, part.type == LinkStart ? Type.Link : Type.Image, part.from, start + 1);
                // Set any open-link markers before this link to invalid: those below the last link
                // closed were set then. An image may close below it, taking the parts above into
                // its content.
                let settled = Math.min(cx.qlLinksSettled || 0, i);
                if (part.type == LinkStart) {
                    for (let j = settled; j < i; j++) {
                        let p = cx.parts[j];
                        if (p instanceof InlineDelimiter && p.type == LinkStart)
                            p.side = 0 /* Mark.None */;
                    }
                    settled = i;
                }
                cx.qlLinksSettled = settled;
                return link.to;
            }
        }
        cx.qlNoOpenerBelow = cx.parts.length;
        return -1;`,
    why: "each link closed walked every earlier part of its paragraph, and each closing bracket with no opener left walked back over all of them: a paragraph of 20,000 links parsed in seconds, again at every key typed in it",
  },
  {
    name: "url-scan-reused-inside-the-last-one",
    pkg: "@lezer/markdown",
    find: `    else {
        let depth = 0, pos = start;
        for (let escaped = false; pos < text.length; pos++) {
            let ch = text.charCodeAt(pos);
            if (space(ch)) {
                break;
            }`,
    replace: `    else {
        // A start inside the last scan, which met no ")" and so ended at a space or the end of
        // the text, ends where it did.
        if (lastUrlScan.open && text === lastUrlScan.text && start > lastUrlScan.from && start < lastUrlScan.to)
            return elt(Type.URL, start + offset, lastUrlScan.to + offset);
        let depth = 0, pos = start, open = true;
        for (let escaped = false; pos < text.length; pos++) {
            let ch = text.charCodeAt(pos);
            if (ch == 41 /* ')' */)
                open = false;
            if (space(ch)) {
                break;
            }`,
    why: "a destination that never ends ('[a](b' over and over) was scanned to the end of its paragraph from every link in it",
  },
  {
    name: "url-scan-remembered",
    pkg: "@lezer/markdown",
    find: `        return pos > start ? elt(Type.URL, start + offset, pos + offset) : pos == text.length ? null : false;
    }
}`,
    replace: `        lastUrlScan = { text, from: start, to: pos, open };
        return pos > start ? elt(Type.URL, start + offset, pos + offset) : pos == text.length ? null : false;
    }
}
let lastUrlScan = { text: "", from: 0, to: 0, open: false };`,
    why: "the scan the one above reuses",
  },
  {
    name: "title-scan-miss-remembered",
    pkg: "@lezer/markdown",
    find: `    let end = next == 40 ? 41 : next;
    for (let pos = start + 1, escaped = false; pos < text.length; pos++) {
        let ch = text.charCodeAt(pos);
        if (escaped)
            escaped = false;
        else if (ch == end)
            return elt(Type.LinkTitle, start + offset, pos + 1 + offset);
        else if (ch == 92 /* '\\\\' */)
            escaped = true;
    }
    return null;
}`,
    replace: `    let end = next == 40 ? 41 : next;
    // A scan for this closing mark from an earlier start fell off the end: so does this one.
    if (text === lastTitleMiss.text && end === lastTitleMiss.end && start > lastTitleMiss.from)
        return null;
    for (let pos = start + 1, escaped = false; pos < text.length; pos++) {
        let ch = text.charCodeAt(pos);
        if (escaped)
            escaped = false;
        else if (ch == end)
            return elt(Type.LinkTitle, start + offset, pos + 1 + offset);
        else if (ch == 92 /* '\\\\' */)
            escaped = true;
    }
    lastTitleMiss = { text, end, from: start };
    return null;
}
let lastTitleMiss = { text: "", end: -1, from: 0 };`,
    why: "a title that never closes was scanned to the end of its paragraph from every link in it",
  },
  {
    name: "skipped-ranges-cut-at-once",
    pkg: "@codemirror/language",
    find: `    withoutTempSkipped(fragments) {
        for (let r; r = this.tempSkipped.pop();)
            fragments = cutFragments(fragments, r.from, r.to);
        return fragments;
    }`,
    replace: `    withoutTempSkipped(fragments) {
        // All the ranges cut in one pass, in order and merged: cut one at a time, each cut copied
        // every fragment the cuts before had left, one more per range.
        let ranges = this.tempSkipped.sort((a, b) => a.from - b.from), cuts = [];
        this.tempSkipped = [];
        for (let r of ranges) {
            let last = cuts[cuts.length - 1];
            if (last && r.from <= last.toA)
                last.toA = last.toB = Math.max(last.toA, r.to);
            else
                cuts.push({ fromA: r.from, toA: r.to, fromB: r.from, toB: r.to });
        }
        return cuts.length ? TreeFragment.applyChanges(fragments, cuts, 0) : fragments;
    }`,
    why: "a long document's parse before its fences' languages had loaded skipped each fence and then cut the fragments once per fence, each cut copying all of them: with 3,000 fences the cuts took longer than the parse",
  },
  {
    name: "viewport-cut-after-the-parse-under-way",
    pkg: "@codemirror/language",
    find: `        this.viewport = viewport;
        let startLen = this.skipped.length;`,
    replace: `        this.viewport = viewport;
        // The parse under way is ended first: its tree, added to the fragments as it ends, would
        // bring back the regions skipped out of view that the cuts below take out, unparsed for good.
        if (this.skipped.some(r => r.from < viewport.to && r.to > viewport.from))
            this.reset();
        let startLen = this.skipped.length;`,
    why: "a region skipped while out of view by a parse still under way, then brought into view (ensureSyntaxTree does so for the whole document up to its place), was cut from the fragments and then put back by the parse's own tree as it ended, and stayed unparsed",
  },
  {
    name: "reuse-up-to-the-line-before-an-edit",
    pkg: "@lezer/markdown",
    find: `        if (this.fragmentEnd < 0)
            this.fragmentEnd = this.fragment.openEnd
                ? findBlankLine(this.fragment.from, this.fragment.to, this.input)
                : this.fragment.to;`,
    replace: `        // Blocks are read a line at a time, each line against those before it and the one after
        // it: a block that unchanged lines ended stays as it was. So what ends before the second
        // line before the one edited may be taken, not only what ends at a blank line.
        if (this.fragmentEnd < 0)
            this.fragmentEnd = this.fragment.openEnd
                ? blankOrLineBeforeEdit(this.fragment.from, this.fragment.to, this.input)
                : this.fragment.to;`,
    why: "a tight list has no blank line, so nothing of it before an edit was taken again: a key at the end of a list of 30,000 items parsed all of it anew",
  },
  {
    name: "the-line-before-an-edit",
    pkg: "@lezer/markdown",
    find: `function findBlankLine(from, to, input) {`,
    replace: `// The start of the second line before the one holding the place just before \`to\`, or
// \`from\`: a table's head ends the paragraph above it by the delimiter line below it, so a
// block may be ended by the two lines after it.
function lineBeforeEdit(from, to, input) {
    let newlines = 0;
    // Read in ever larger pieces: a line of a megabyte took thousands of reads.
    for (let pos = to - 1, size = 256; pos > from; size = Math.min(size * 2, 65536)) {
        let start = Math.max(from, pos - size);
        let chunk = input.read(start, pos);
        for (let i = chunk.length - 1; i >= 0; i--)
            if (chunk.charCodeAt(i) == 10 && ++newlines == 3)
                return start + i + 1;
        pos = start;
    }
    return from;
}
// The later of the last blank line and the line before an edit: the blank line is looked for
// only after that line, which a long block without one (a table) scanned whole at every key.
function blankOrLineBeforeEdit(from, to, input) {
    return findBlankLine(lineBeforeEdit(from, to, input), to, input);
}
function findBlankLine(from, to, input) {`,
    why: "the bound the one above takes",
  },
  {
    name: "a-table-delimiter-line-is-not-taken-as-a-row",
    pkg: "@lezer/markdown",
    find: `            tree = tree.children[0];
        return tree && tree.prop(NodeProp.contextHash) == hash;`,
    replace: `            tree = tree.children[0];
        // A table's delimiter line is read with its head: where an edit has joined its table to
        // the one above, the line is a row of that one, in the same context.
        return tree && tree.prop(NodeProp.contextHash) == hash && tree.type.name != "TableDelimiter";`,
    why: "a table's rows are taken from the last tree by their context, which a delimiter line shares, so it stayed a delimiter when it had become a row",
  },
  {
    name: "a-parse-stopped-early-ends-after-a-table",
    pkg: "@lezer/markdown",
    find: `        if (this.stoppedAt != null && this.absoluteLineStart > this.stoppedAt)
            return this.finish();`,
    replace: `        // A table is read a row at a time; one cut where the parse stops would be drawn short
        // of its rows. The rest of it after an edit is mostly taken from the last tree.
        if (this.stoppedAt != null && this.absoluteLineStart > this.stoppedAt &&
            !(this.line.depth >= this.stack.length && this.parser.nodeSet.types[this.block.type].name == "Table"))
            return this.finish();`,
    why: "a parse stopped at the end of the view ended the table there, and a table of 251 rows showed as one of fewer, drawn",
  },
  {
    name: "mostly-new-children-put-in-place-at-once",
    pkg: "@codemirror/view",
    find: `        super.sync(track);
        let parent = this.dom, prev = null, next;
        let tracking = (track === null || track === void 0 ? void 0 : track.node) == parent ? track : null;`,
    replace: `        super.sync(track);
        let parent = this.dom, prev = null, next;
        let tracking = (track === null || track === void 0 ? void 0 : track.node) == parent ? track : null;
        // A line drawn again with other decorations (a switch of mode) has children mostly new:
        // each inserted and each old one removed alone cost WebKit seconds on a line of thousands.
        if (this.children.length >= 64) {
            let kept = 0;
            for (let child of this.children)
                if (child.dom.parentNode == parent)
                    kept++;
            if (kept * 2 <= this.children.length) {
                let whole = document.createDocumentFragment(), length = 0;
                parent.replaceChildren();
                for (let child of this.children) {
                    child.sync(track);
                    length += child.length + child.breakAfter;
                    whole.appendChild(child.dom);
                }
                parent.appendChild(whole);
                if (tracking)
                    tracking.written = true;
                this.length = length;
                return;
            }
        }`,
    why: "a switch of mode on a line of 8,000 code spans waited 6-20 s in WebKit, its 12,000 old elements removed and 4,000 new ones inserted one at a time",
  },
];
