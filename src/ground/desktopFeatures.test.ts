import { beforeEach, describe, expect, it } from "vitest";
import { applyDesktopFeatures, useDesktopFeatures } from "./desktopFeatures";

describe("the desktop's features", () => {
  beforeEach(() => useDesktopFeatures.setState({ trayHost: null }));

  it("takes the native side's answer and its later changes", () => {
    applyDesktopFeatures({ trayHost: false });
    expect(useDesktopFeatures.getState().trayHost).toBe(false);
    applyDesktopFeatures({ trayHost: true });
    expect(useDesktopFeatures.getState().trayHost).toBe(true);
  });

  it.each([null, "yes", { trayHost: "no" }, {}])("keeps what it knew on a malformed answer %j", (answer) => {
    applyDesktopFeatures({ trayHost: true });
    applyDesktopFeatures(answer);
    expect(useDesktopFeatures.getState().trayHost).toBe(true);
  });
});
