/** Builds `entry` as a page and runs it in WebKit's engine; `onLine` gets its console lines. */
export function runInWebKit(entry: string, onLine?: (line: string) => void): Promise<void>;
