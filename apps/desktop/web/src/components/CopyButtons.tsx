import { useEffect, useRef, useState } from "react";
import { copyToClipboard } from "../lib/clipboard";

export function CopyCodeButton({ text, label = "Copy code" }: { text: string; label?: string }) {
  const [status, setStatus] = useState("");
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = async () => {
    clearTimeout(timer.current);
    const ok = await copyToClipboard(text);
    setStatus(ok ? "Copied" : "Copy failed. Select the code and copy it by hand.");
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setStatus(""), 2500);
  };
  return (
    <>
      <button type="button" className="button primary" onClick={copy}>
        {label}
      </button>
      <span className="bk-copied" role="status">
        {status}
      </span>
    </>
  );
}

// Copies through the asynchronous clipboard only; the result stays shown.
export function CopyTextButton({ text, label }: { text: string; label: string }) {
  const [status, setStatus] = useState("");
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const copy = async () => {
    let ok = false;
    try {
      await navigator.clipboard.writeText(text);
      ok = true;
    } catch {
      ok = false;
    }
    if (mounted.current) setStatus(ok ? "Copied." : "Could not copy; select the text and copy it.");
  };
  return (
    <span className="rs-copy">
      <button type="button" className="button" onClick={copy}>
        {label}
      </button>
      <span className="muted" role="status">
        {status}
      </span>
    </span>
  );
}
