import { useEffect, useRef, useState, type ReactNode } from "react";
import { copyToClipboard } from "../lib/clipboard";

async function writeAsyncClipboard(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

// The backup code may be copied through the document's copy command when the clipboard is missing, and
// its status clears itself; a report or a path uses the asynchronous clipboard only, and its status stays.
const KINDS = {
  code: {
    buttonClass: "button primary",
    statusClass: "bk-copied",
    copied: "Copied",
    failed: "Copy failed. Select the code and copy it by hand.",
    clearAfterMs: 2500,
    copy: copyToClipboard,
  },
  text: {
    buttonClass: "button",
    statusClass: "muted",
    copied: "Copied.",
    failed: "Could not copy; select the text and copy it.",
    clearAfterMs: null,
    copy: writeAsyncClipboard,
  },
} as const;

// A button that copies a text, with a status beside it. `beside` is drawn between the button and the
// status, so that a status appearing does not move a neighbouring control.
export function CopyButton({
  text,
  label,
  kind,
  beside,
  autoFocus = false,
  onCopied,
}: {
  text: string;
  label: string;
  kind: keyof typeof KINDS;
  beside?: ReactNode;
  autoFocus?: boolean;
  onCopied?: () => void;
}) {
  const look = KINDS[kind];
  const [status, setStatus] = useState("");
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      clearTimeout(timer.current);
    };
  }, []);
  const copy = async () => {
    clearTimeout(timer.current);
    const ok = await look.copy(text);
    if (!mounted.current) return;
    setStatus(ok ? look.copied : look.failed);
    if (ok) onCopied?.();
    clearTimeout(timer.current);
    if (look.clearAfterMs !== null) timer.current = setTimeout(() => setStatus(""), look.clearAfterMs);
  };
  const parts = (
    <>
      <button type="button" className={look.buttonClass} onClick={copy} autoFocus={autoFocus}>
        {label}
      </button>
      {beside}
      <span className={look.statusClass} role="status">
        {status}
      </span>
    </>
  );
  return kind === "text" ? <span className="rs-copy">{parts}</span> : parts;
}
