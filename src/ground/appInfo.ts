import { call } from "../call/call";

export interface AppInfo {
  channel: "release" | "dev";
  productName: string;
  updates: boolean;
}

const DEFAULT_INFO: AppInfo = { channel: "release", productName: "Quillory", updates: true };

export function normalizeAppInfo(answer: unknown): AppInfo {
  const a = (typeof answer === "object" && answer !== null ? answer : {}) as Record<string, unknown>;
  if ((a.channel !== "dev" && a.channel !== "release") || typeof a.productName !== "string") return { ...DEFAULT_INFO };
  const updates = a.channel === "dev" ? a.updates === true : a.updates !== false;
  return { channel: a.channel, productName: a.productName, updates };
}

let pending: Promise<AppInfo> | null = null;

/** The build's channel and name, asked once per page. */
export function getAppInfo(): Promise<AppInfo> {
  if (!pending) pending = call<unknown, null>("app_channel", {}, { onError: "log" }, null).then(normalizeAppInfo);
  return pending;
}

export async function getChannel(): Promise<AppInfo["channel"]> {
  return (await getAppInfo()).channel;
}

export function isDevChannel(channel: string): boolean {
  return channel === "dev";
}

/** Forgets the cached answer; for tests. */
export function resetAppInfoForTests(): void {
  pending = null;
}
