import { beforeEach, describe, expect, it } from "vitest";
import { applyDesktopFeatures, useDesktopFeatures } from "./desktopFeatures";

describe("the desktop's features", () => {
  beforeEach(() => useDesktopFeatures.setState({ trayHost: null, windowPlacement: null }));

  it("takes the native side's answer and its later changes", () => {
    applyDesktopFeatures({ trayHost: false, windowPlacement: false });
    expect(useDesktopFeatures.getState()).toMatchObject({ trayHost: false, windowPlacement: false });
    applyDesktopFeatures({ trayHost: true, windowPlacement: true });
    expect(useDesktopFeatures.getState()).toMatchObject({ trayHost: true, windowPlacement: true });
  });

  it.each([null, "yes", { trayHost: "no", windowPlacement: 0 }, {}])("keeps what it knew on a malformed answer %j", (answer) => {
    applyDesktopFeatures({ trayHost: true, windowPlacement: false });
    applyDesktopFeatures(answer);
    expect(useDesktopFeatures.getState()).toMatchObject({ trayHost: true, windowPlacement: false });
  });
});
