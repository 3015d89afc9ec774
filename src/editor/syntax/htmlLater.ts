// The HTML inside Markdown, loaded after the first frame: the Markdown package takes its HTML
// language from here (the build hands it this module for "@codemirror/lang-html"), so the HTML,
// JavaScript and CSS grammars are not part of the page's start. Until they are loaded, tags and
// HTML blocks parse as Markdown alone; once they are, the editor parses those ranges again and
// highlights them, as it does a fenced code language loaded on first use.
import type { CompletionContext, CompletionResult } from "@codemirror/autocomplete";
import { defineLanguageFacet, Language, LanguageSupport, ParseContext } from "@codemirror/language";
import { EditorState, type Extension } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { Parser, type Input, type PartialParse, type TreeFragment } from "@lezer/common";

type HtmlModule = typeof import("@codemirror/lang-html");
type HtmlConfig = Parameters<HtmlModule["html"]>[0];

let loaded: HtmlModule | null = null;
let loading: Promise<HtmlModule> | null = null;
let failed = false;

/**
 * Loads the HTML language once; answers it. A load that failed is not tried again: HTML then
 * parses as Markdown alone for the page's life, as a fence whose language fails reads as plain
 * code (tried again on every parse, it would be parsed again for ever).
 */
export function loadHtml(): Promise<HtmlModule> {
  loading ??= import("@codemirror/lang-html").then(
    (m) => (loaded = m),
    (e: unknown) => {
      failed = true;
      console.warn("the HTML language did not load", e);
      throw e;
    },
  );
  return loading;
}

/** Whether the HTML language has loaded. */
export function htmlLoaded(): boolean {
  return loaded !== null;
}

/** One configuration's HTML language, made once it has loaded. */
class Later {
  private support: LanguageSupport | null = null;
  constructor(private readonly config: HtmlConfig) {}
  get(): LanguageSupport | null {
    if (!this.support && loaded) this.support = loaded.html(this.config);
    return this.support;
  }
}

/** The HTML parser once loaded; before that, a parse that leaves its ranges to be parsed again when it is. */
class LaterParser extends Parser {
  constructor(private readonly later: Later) {
    super();
  }
  createParse(input: Input, fragments: readonly TreeFragment[], ranges: readonly { from: number; to: number }[]): PartialParse {
    const support = this.later.get();
    if (support) return support.language.parser.createParse(input, fragments, ranges);
    if (failed) return ParseContext.getSkippingParser().createParse(input, fragments, ranges);
    const arrived = loadHtml().then(
      () => undefined,
      () => undefined,
    );
    return ParseContext.getSkippingParser(arrived).createParse(input, fragments, ranges);
  }
}

/**
 * The HTML language support as the Markdown package uses it: its parser, and the closing of tags
 * as they are typed; both take effect once the language has loaded. (Its completions are not
 * used: the editor completes links alone.)
 */
export function html(config: HtmlConfig = {}): LanguageSupport {
  const later = new Later(config);
  const language = new Language(defineLanguageFacet(), new LaterParser(later), [], "html");
  const closeTags: Extension =
    config.autoCloseTags === false
      ? []
      : EditorView.inputHandler.of((view, from, to, text, insert) =>
          later.get() ? closeTagHandlers().some((h) => h(view, from, to, text, insert)) : false,
        );
  return new LanguageSupport(language, closeTags);
}

type InputHandler = Parameters<typeof EditorView.inputHandler.of>[0];
let closeHandlers: readonly InputHandler[] | null = null;

/** The loaded package's closing of tags, as input handlers. */
function closeTagHandlers(): readonly InputHandler[] {
  closeHandlers ??= loaded ? EditorState.create({ extensions: loaded.autoCloseTags }).facet(EditorView.inputHandler) : [];
  return closeHandlers;
}

/** The HTML completions once loaded; none before. */
export function htmlCompletionSource(context: CompletionContext): CompletionResult | null | Promise<CompletionResult | null> {
  return loaded ? loaded.htmlCompletionSource(context) : null;
}

/** Starts the load, for a page that has drawn its first frame: a later tag is highlighted at once. */
export function preloadHtml(): void {
  loadHtml().catch(() => undefined);
}
