import { describe, expect, it } from "vitest";

describe("frontend build", () => {
  it("runs the test environment with a DOM", () => {
    document.body.innerHTML = "<p>x</p>";
    expect(document.querySelector("p")?.textContent).toBe("x");
  });
});
