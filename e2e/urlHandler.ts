// A handler program of the test's own, registered in the program's XDG folders for the given
// MIME types (scheme handlers are "x-scheme-handler/<scheme>"); each launch appends its
// arguments as one line to the log whose path it answers.
import { chmodSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import type { Dirs } from "./harness";

export function registerUrlHandler(dirs: Dirs, types: string): string {
  const log = path.join(dirs.root, "handler.log");
  const handler = path.join(dirs.root, "handler");
  writeFileSync(handler, `#!/bin/sh\nprintf '%s\\n' "$*" >> '${log}'\n`);
  chmodSync(handler, 0o700);
  mkdirSync(path.join(dirs.data, "applications"), { recursive: true });
  writeFileSync(
    path.join(dirs.data, "applications", "ql-e2e-handler.desktop"),
    `[Desktop Entry]\nType=Application\nName=Test handler\nExec=${handler} %u\nNoDisplay=true\nMimeType=${types};\n`,
  );
  writeFileSync(path.join(dirs.config, "mimeapps.list"), `[Default Applications]\n${types}=ql-e2e-handler.desktop\n`);
  return log;
}
