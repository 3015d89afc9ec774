import { afterEach, describe, expect, it } from "vitest";
import { startQuillory, type Quillory } from "./harness";

let app: Quillory | undefined;
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = undefined;
});

describe("the program in its window", () => {
  it("boots the embedded page inside the shell", async () => {
    app = await startQuillory();
    await app.waitForBoot();
    expect(await app.browser.getUrl()).toBe("quillory://localhost/index.html");
    expect(await app.browser.getTitle()).toBe("Quillory");
  });

  it("answers a command round-trip and refuses a plugin request outside the table", async () => {
    app = await startQuillory();
    await app.waitForBoot();
    expect(await app.invoke("plugin:app|version")).toEqual({ ok: "0.15.6" });
    expect(await app.invoke("plugin:window|minimize")).toEqual({
      err: "Command plugin:window|minimize not allowed by ACL",
    });
    expect(await app.invoke("no_such_command", {})).toEqual({ err: "Command no_such_command not found" });
  });

  it("keeps local storage written before the window closed", async () => {
    app = await startQuillory();
    await app.waitForBoot();
    await app.browser.execute(() => localStorage.setItem("ql.ui.zoom", "1.25"));
    app = await app.restart();
    await app.waitForBoot();
    expect(await app.browser.execute(() => localStorage.getItem("ql.ui.zoom"))).toBe("1.25");
  });
});
