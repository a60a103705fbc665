import { percent } from "../lib/format";

export function RestoreProgressBar({ done, total, label }: { done: number; total: number; label: string }) {
  const value = percent(done, total);
  const known = value !== undefined;
  return (
    <div
      className={known ? "progress-bar" : "progress-bar rs-indeterminate"}
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={known ? value : undefined}
    >
      <div className="progress-fill" style={known ? { width: `${value}%` } : undefined} />
    </div>
  );
}
