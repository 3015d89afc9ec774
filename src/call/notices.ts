import { create } from "zustand";
import { createKeyedTimers } from "../lib/timers";

export type NoticeKind = "success" | "info" | "error";

export interface BannerAction {
  label: string;
  command: string;
  target?: unknown;
  main?: boolean;
}

export interface Notice {
  kind: NoticeKind;
  msg: string;
  action?: Omit<BannerAction, "main">;
  key?: string;
  about?: string;
  dismissible: boolean;
  id: number;
  count: number;
}

export interface NoticeRequest {
  kind: NoticeKind;
  msg: string;
  action?: Omit<BannerAction, "main">;
  key?: string;
  about?: string;
  dismissible?: boolean;
  /** Milliseconds, or null for a notice that stays; absent: the kind's lifetime. */
  ttl?: number | null;
}

export const lifetimeByKind: Record<NoticeKind, number | null> = { success: 2000, info: 6000, error: null };
export const MAX_NOTICES = 5;

export const useNotices = create<{ notices: Notice[] }>(() => ({ notices: [] }));

const timers = createKeyedTimers<number>();
let nextId = 1;

function noticeOf(req: NoticeRequest, id: number): Notice {
  return {
    kind: req.kind,
    msg: req.msg,
    action: req.action,
    key: req.key,
    about: req.about,
    dismissible: req.dismissible ?? true,
    id,
    count: 1,
  };
}

function restartTimer(id: number, lifetime: number | null) {
  if (lifetime === null) timers.cancel(id);
  else timers.arm(id, lifetime, () => dismissNotice(id));
}

/** Shows a notice; answers the id of the notice that now carries the message. */
export function pushNotice(req: NoticeRequest): number {
  const lifetime = "ttl" in req && req.ttl !== undefined ? req.ttl : lifetimeByKind[req.kind];
  const list = useNotices.getState().notices;

  if (req.key !== undefined) {
    const at = list.findIndex((n) => n.key === req.key);
    if (at >= 0) {
      const id = list[at].id;
      const next = list.slice();
      next[at] = noticeOf(req, id);
      useNotices.setState({ notices: next });
      restartTimer(id, lifetime);
      return id;
    }
  } else {
    const last = list[list.length - 1];
    if (last && last.key === undefined && last.kind === req.kind && last.msg === req.msg) {
      const next = list.slice(0, -1);
      next.push({ ...last, count: last.count + 1 });
      useNotices.setState({ notices: next });
      restartTimer(last.id, lifetime);
      return last.id;
    }
  }

  const id = nextId++;
  const next = list.concat(noticeOf(req, id));
  while (next.length > MAX_NOTICES) {
    let drop = next.findIndex((n) => n.kind !== "error");
    if (drop < 0) drop = 0;
    timers.cancel(next[drop].id);
    next.splice(drop, 1);
  }
  useNotices.setState({ notices: next });
  if (next.some((n) => n.id === id)) restartTimer(id, lifetime);
  return id;
}

export function dismissNotice(id: number): void {
  timers.cancel(id);
  const list = useNotices.getState().notices;
  if (!list.some((n) => n.id === id)) return;
  useNotices.setState({ notices: list.filter((n) => n.id !== id) });
}

export function dismissNoticesAbout(about: string | null | undefined): void {
  if (about === null || about === undefined) return;
  for (const n of useNotices.getState().notices) if (n.about === about) dismissNotice(n.id);
}

export function docNoticeKey(path: string): string {
  return "doc:" + path;
}

/** Moves the notices about one document to its new path; their keys stay. */
export function retargetNotices(from: string, to: string): void {
  const list = useNotices.getState().notices;
  if (!list.some((n) => n.about === from)) return;
  useNotices.setState({ notices: list.map((n) => (n.about === from ? { ...n, about: to } : n)) });
}

/** Clears every notice and timer (a page reload's starting point; used by tests). */
export function resetNotices(): void {
  timers.cancelAll();
  useNotices.setState({ notices: [] });
}
