import { EditorView } from "@codemirror/view";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type Answer } from "../call/testShell";
import "../editor/core/testDom";
import { setUiLanguage } from "../i18n";
import { useFeedbackComposer } from "../ground/windowStore";
import FeedbackComposer from "./FeedbackComposer";

const CONTEXT = { version: "0.15.6", os: "Linux 6.1.0-18-amd64", channel: "release", language: "en" };
const LINE = "> Sent from Quillory 0.15.6 · Linux 6.1.0-18-amd64 · release channel · en";

let contextAnswer: Answer;
const fake = installFakeShell({ feedback_context: () => contextAnswer });
afterAll(() => fake.remove());

interface Posted {
  url: string;
  headers: Record<string, string>;
  body: unknown;
}
let posted: Posted[];
let reply: () => Promise<Response>;

beforeEach(() => {
  setUiLanguage("en");
  contextAnswer = { ok: CONTEXT };
  posted = [];
  reply = async () => new Response(JSON.stringify({ ok: true }), { status: 200 });
  vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
    posted.push({ url, headers: init.headers as Record<string, string>, body: JSON.parse(String(init.body)) });
    return reply();
  });
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  useFeedbackComposer.setState({ open: true });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

async function settle() {
  for (let i = 0; i < 8; i++) await act(async () => await Promise.resolve());
}

async function openForm() {
  render(<FeedbackComposer />);
  await settle();
  const content = document.querySelector("[data-ql-feedback] .cm-content");
  if (!content) throw new Error("the editor did not show");
  const view = EditorView.findFromDOM(content as HTMLElement)!;
  const text = () => view.state.doc.toString();
  const type = (s: string) =>
    act(() => {
      const at = view.state.doc.length;
      view.dispatch({ changes: { from: at, insert: s }, selection: { anchor: at + s.length }, userEvent: "input.type" });
    });
  const checkbox = () => document.querySelector("[data-ql-feedback-diagnostics]") as HTMLInputElement;
  const send = async () => {
    fireEvent.click(document.querySelector("[data-ql-feedback-send]")!);
    await settle();
  };
  const error = () => document.querySelector("[data-ql-feedback-error]")?.textContent ?? null;
  return { view, text, type, checkbox, send, error };
}

describe("the feedback form", () => {
  it("starts with the diagnostics block, the cursor after it, and lists the four values beside the checkbox", async () => {
    const f = await openForm();
    expect(f.text()).toBe(LINE + "\n\n");
    expect(f.view.state.selection.main.head).toBe(f.text().length);
    expect(f.checkbox().checked).toBe(true);
    expect(f.checkbox().closest("label")!.textContent).toBe(
      "Diagnostics — helps us reproduce issues — 0.15.6 · Linux 6.1.0-18-amd64 · release · en",
    );
  });

  it("without a context it quotes the fallback values and still sends", async () => {
    contextAnswer = { err: { code: "COMMAND_PANICKED", params: {} } };
    const f = await openForm();
    expect(f.text()).toBe("> Sent from Quillory unknown · unknown · unknown channel · unknown\n\n");
    f.type("hi");
    await f.send();
    expect(posted).toHaveLength(1);
    expect(posted[0].headers["X-Quillory-App"]).toBe("unknown");
    expect(posted[0].body).toEqual({
      body: "> Sent from Quillory unknown · unknown · unknown channel · unknown\n\nhi",
      source: "app",
      context: { version: "unknown", os: "unknown", channel: "unknown", language: "unknown" },
    });
  });

  it("the checkbox removes and restores the line; removing the line by hand clears the checkbox", async () => {
    const f = await openForm();
    f.type("note");
    act(() => void fireEvent.click(f.checkbox()));
    await settle();
    expect(f.text()).toBe("note");
    expect(f.checkbox().checked).toBe(false);
    expect(f.checkbox().closest("label")!.querySelector("em")!.textContent).toBe(
      " (not included — check the box to add it back)",
    );
    act(() => void fireEvent.click(f.checkbox()));
    await settle();
    expect(f.text()).toBe(LINE + "\n\nnote");
    expect(f.checkbox().checked).toBe(true);
    expect(f.checkbox().closest("label")!.querySelector("em")).toBeNull();

    act(() => f.view.dispatch({ changes: { from: 0, to: LINE.length + 2 }, userEvent: "delete" }));
    await settle();
    expect(f.checkbox().checked).toBe(false);
    await f.send();
    expect(posted[0].body).toEqual({ body: "note", source: "app", context: null });
    expect(posted[0].headers["X-Quillory-App"]).toBe("app");
  });

  it.each([
    ["only the diagnostics", "", "Write something before sending."],
    ["white space after them", "  \n\t ", "Write something before sending."],
  ])("refuses %s without a request", async (_name, typed, want) => {
    const f = await openForm();
    f.type(typed);
    await f.send();
    expect(f.error()).toBe(want);
    expect(posted).toEqual([]);
  });

  it("shows Sending… with the button disabled until the answer, then the thanks for the given e-mail", async () => {
    let answer!: (r: Response) => void;
    reply = () => new Promise<Response>((r) => (answer = r));
    const f = await openForm();
    f.type("hello");
    fireEvent.change(document.querySelector("[data-ql-feedback-email]")!, { target: { value: " me@example.invalid " } });
    await f.send();
    const button = document.querySelector("[data-ql-feedback-send]") as HTMLButtonElement;
    expect(button.textContent).toBe("Sending…");
    expect(button.disabled).toBe(true);
    await f.send(); // a second press while sending posts nothing more
    expect(posted).toHaveLength(1);
    expect(posted[0].body).toEqual({ body: LINE + "\n\nhello", source: "app", context: CONTEXT, email: "me@example.invalid" });
    await act(async () => answer(new Response(JSON.stringify({ ok: true }), { status: 200 })));
    await settle();
    expect(document.querySelector("[data-ql-feedback-sent]")!.textContent).toBe(
      "Sent — thank you! Feedback like yours makes Quillory better. If we reply, it'll come to your email.Close",
    );
    fireEvent.click(screen.getByText("Close", { selector: "[data-ql-feedback-sent] button" }));
    expect(useFeedbackComposer.getState().open).toBe(false);
  });

  it.each([
    ["a refusal with a message shows it as text", async () => new Response(JSON.stringify({ ok: false, message: "<i>slow down</i>" }), { status: 429 }), "<i>slow down</i>"],
    ["an answer without a message shows the network text", async () => new Response("oops", { status: 500 }), "Could not send right now. Please try again later."],
    ["a failed request shows the network text", async () => Promise.reject(new TypeError("refused")), "Could not send right now. Please try again later."],
  ])("%s, keeps the note and sends again", async (_name, failing, want) => {
    reply = failing as () => Promise<Response>;
    const f = await openForm();
    f.type("keep me");
    await f.send();
    expect(f.error()).toBe(want);
    expect(document.querySelector("[data-ql-feedback-error] i")).toBeNull();
    expect(f.text()).toBe(LINE + "\n\nkeep me");
    expect((document.querySelector("[data-ql-feedback-send]") as HTMLButtonElement).disabled).toBe(false);

    reply = async () => new Response(JSON.stringify({ ok: true }), { status: 200 });
    await f.send();
    expect(posted).toHaveLength(2);
    expect(document.querySelector("[data-ql-feedback-sent]")!.textContent).toBe(
      "Sent — thank you! Feedback like yours makes Quillory better.Close",
    );
  });
});
