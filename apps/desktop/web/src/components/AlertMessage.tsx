import type { ReactNode } from "react";

export function AlertMessage({
  kind = "error",
  onDismiss,
  children,
}: {
  kind?: "error" | "notice";
  onDismiss?: () => void;
  children: ReactNode;
}) {
  return (
    <div className={`bk-alert ${kind}`} role={kind === "error" ? "alert" : "status"}>
      <div>{children}</div>
      {onDismiss && (
        <button type="button" className="button" aria-label="Dismiss message" onClick={onDismiss}>
          Dismiss
        </button>
      )}
    </div>
  );
}
