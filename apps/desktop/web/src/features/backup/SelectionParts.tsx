import { useId, useState, type FormEvent } from "react";
import { formatSize, plural } from "../../lib/format";
import type { HistoryInfo, ScanItem, ScanTotals } from "../../types";

const SIZE_LIMIT = 10737418240;

export function groupItems(items: ScanItem[]) {
  const groups = { folders: [] as ScanItem[], configs: [] as ScanItem[], other: [] as ScanItem[] };
  for (const item of items) {
    if (item.kind === "history") continue;
    if (item.kind === "folder" || item.kind === "repo" || item.kind === "extras") groups.folders.push(item);
    else if (item.kind === "config") groups.configs.push(item);
    else groups.other.push(item);
  }
  return groups;
}

export function AddFolderCard({
  busy,
  placeholder,
  onPick,
  onAddPath,
}: {
  busy: boolean;
  placeholder: string | undefined;
  onPick: () => void;
  onAddPath: (text: string) => Promise<boolean>;
}) {
  const [pathText, setPathText] = useState("");
  const fieldId = useId();
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (await onAddPath(pathText)) setPathText("");
  };
  return (
    <section className="card">
      <h2>Add a folder</h2>
      <button type="button" className="button" disabled={busy} onClick={onPick}>
        Add folder...
      </button>
      <form onSubmit={submit}>
        <div className="row tight">
          <label htmlFor={fieldId}>Or paste a folder path</label>
          <input
            id={fieldId}
            type="text"
            placeholder={placeholder}
            spellCheck={false}
            autoComplete="off"
            value={pathText}
            onChange={(e) => setPathText(e.target.value)}
          />
          <button type="submit" className="button" disabled={busy}>
            Add path
          </button>
        </div>
      </form>
    </section>
  );
}

export function HistorySwitch({
  history,
  busy,
  onChange,
}: {
  history: HistoryInfo;
  busy: boolean;
  onChange: (included: boolean) => void;
}) {
  return (
    <div className="bk-history">
      <label>
        <input
          type="checkbox"
          checked={history.included}
          aria-disabled={busy}
          onChange={(e) => !busy && onChange(e.target.checked)}
        />{" "}
        Include Claude and Codex conversation history
      </label>{" "}
      <span className="muted">({formatSize(history.bytes)}, off by default because it is large)</span>
    </div>
  );
}

export function Totals({ totals }: { totals: ScanTotals | undefined }) {
  const overLimit = (totals?.bytes ?? 0) > SIZE_LIMIT;
  return (
    <section className="bk-totals" aria-label="Totals" aria-live="polite">
      <strong>{plural(totals?.items ?? 0, "item")}</strong>
      <span>{plural(totals?.files ?? 0, "file")}</span>
      <span>{formatSize(totals?.bytes ?? 0)}</span>
      {overLimit && (
        <span className="bk-badge warn">
          Over the {formatSize(SIZE_LIMIT)} limit: untick something, the upload would be refused.
        </span>
      )}
    </section>
  );
}
