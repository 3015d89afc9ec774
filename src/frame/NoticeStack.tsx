import { Banner } from "../ground/controls/Banner";
import { dismissNotice, useNotices, type Notice } from "../call/notices";

export function NoticeToast({ notice }: { notice: Notice }) {
  return (
    <Banner
      variant="toast"
      content={
        <>
          {notice.msg}
          {notice.count > 1 ? <span className="ml-1.5 text-muted-foreground">{"×" + notice.count}</span> : null}
        </>
      }
      actions={notice.action ? [{ ...notice.action, main: true }] : []}
      onClose={notice.dismissible ? () => dismissNotice(notice.id) : undefined}
    />
  );
}

/** The column of notice cards at the bottom right of the editor area. */
export function NoticeStack() {
  const notices = useNotices((s) => s.notices);
  if (notices.length === 0) return null;
  return (
    <div
      data-ql-notices=""
      role="status"
      aria-live="polite"
      className="pointer-events-none absolute right-3 bottom-3 left-3 z-40 flex flex-col items-end gap-2"
    >
      {notices.map((n) => (
        <NoticeToast key={n.id} notice={n} />
      ))}
    </div>
  );
}
