// Text helpers shared by the screens.

export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return "Something went wrong.";
}

const UNITS = ["KiB", "MiB", "GiB", "TiB"];

export function formatSize(n: unknown): string {
  if (typeof n !== "number" || !Number.isFinite(n) || n < 0) return "-";
  if (n < 1024) return `${n} B`;
  let value = n / 1024;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value >= 100 ? value.toFixed(0) : value.toFixed(1)} ${UNITS[unit]}`;
}

export function plural(n: number, word: string, pluralForm?: string): string {
  return `${n} ${n === 1 ? word : (pluralForm ?? `${word}s`)}`;
}

// Whole per cent of done out of total, held within 0..100; undefined when there is no total to measure against.
export function percent(done: number, total: number | null | undefined): number | undefined {
  if (typeof total !== "number" || !(total > 0)) return undefined;
  const p = Math.round(((Number.isFinite(done) ? done : 0) / total) * 100);
  return Math.min(100, Math.max(0, p));
}

export function timeLeftText(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return "";
  if (seconds < 60) return "less than a minute left";
  const minutes = Math.floor(seconds / 60 + 0.5);
  if (minutes < 60) return `about ${minutes} min left`;
  return `about ${Math.floor(minutes / 60)} h ${minutes % 60} min left`;
}

// Time texts look like 2026-03-01T10:00:00Z; anything else is shown as it stands.
export function formatDate(text: string | null | undefined): string {
  if (!text) return "never";
  if (!/^\d{4}-\d{2}-\d{2}/.test(text)) return text;
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) return text;
  return date.toLocaleDateString(undefined, { year: "numeric", month: "short", day: "numeric" });
}

// Shown while the shell reports that a transfer stands still.
export const WAITING_FOR_SERVER = "Waiting for the server...";
