import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { startQuillory, type Quillory } from "./harness";

let app: Quillory | undefined;
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = undefined;
});

/** A command through the page's own call layer, with the given error policy. */
async function pageCall(a: Quillory, cmd: string, onError: string): Promise<unknown> {
  return a.browser.executeAsync(
    (c: string, policy: string, done: (r: unknown) => void) => {
      const q = (window as unknown as {
        __qlAutomation: { call(c: string, a: unknown, o: unknown): Promise<unknown> };
      }).__qlAutomation;
      q.call(c, {}, { onError: policy }).then(
        (ok) => done({ ok: ok === undefined ? null : ok }),
        (err) => done({ err }),
      );
    },
    cmd,
    onError,
  ) as Promise<unknown>;
}

const BLOCK =
  "# >>> Quillory VISUAL >>>\n" +
  'export VISUAL="qlr --wait --source claude"\n' +
  'export EDITOR="qlr --wait --source claude"\n' +
  "# <<< Quillory VISUAL <<<\n";

describe("agent configuration from the real window", () => {
  it("writes the VISUAL block into ~/.zshrc and then reports it configured", async () => {
    app = await startQuillory();
    await app.waitForBoot();
    const zshrc = path.join(app.dirs.home, ".zshrc");
    expect(existsSync(zshrc)).toBe(false);
    expect(await pageCall(app, "install_visual", "throw")).toEqual({ ok: null });
    expect(readFileSync(zshrc, "utf8")).toBe(BLOCK);
    expect(await pageCall(app, "visual_status", "throw")).toEqual({
      ok: { state: "configured", paths: ["~/.zshrc"] },
    });
    expect(await pageCall(app, "uninstall_visual", "throw")).toEqual({ ok: ["~/.zshrc"] });
    expect(readFileSync(zshrc, "utf8")).toBe("");
  });

  it("shows why the agent editor cannot be set, and leaves the agents' files alone", async () => {
    app = await startQuillory();
    const settings = path.join(app.dirs.home, ".claude", "settings.json");
    mkdirSync(path.dirname(settings), { recursive: true });
    writeFileSync(settings, '{"env":{"EDITOR":"vim"}}');
    await app.waitForBoot();
    expect(await pageCall(app, "agent_editor_status", "throw")).toEqual({
      ok: [
        { id: "claude", state: "occupied", reason: "own_value", path: "~/.claude/settings.json" },
        { id: "codex", state: "absent", reason: null, path: "~/.codex/.env" },
      ],
    });
    // Under "notify" the call answers nothing and the failure becomes a notice.
    expect(await pageCall(app, "agent_editor_enable", "notify")).toEqual({ ok: null });
    const notices = await app.browser.$("[data-ql-notices]");
    await notices.waitForExist({ timeout: 5000 });
    expect(await notices.getText()).toContain("Failed to set the agent editor: no bundled qlr");
    expect(readFileSync(settings, "utf8")).toBe('{"env":{"EDITOR":"vim"}}');
  });
});
