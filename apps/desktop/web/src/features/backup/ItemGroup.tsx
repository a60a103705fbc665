import { useId, useState } from "react";
import { formatSize, plural } from "../../lib/format";
import type { ScanItem } from "../../types";

const KIND_LABELS: Record<string, string> = {
  folder: "Folder",
  config: "Config",
  history: "History",
  repo: "Repo",
  extras: "Extras",
};

const SECRET_TIP = "Stored encrypted like everything else, but flagged because it holds credentials.";

export function ScanItemRow({ item, busy, onToggle }: { item: ScanItem; busy: boolean; onToggle: (included: boolean) => void }) {
  const [warningsOpen, setWarningsOpen] = useState(false);
  const id = useId();
  return (
    <li className={item.included ? "bk-item" : "bk-item off"}>
      <div className="bk-item-head">
        <input
          id={id}
          type="checkbox"
          checked={item.included}
          // Disabling the box under the pointer would take the focus from it; it only refuses while busy.
          aria-disabled={busy}
          onChange={(e) => !busy && onToggle(e.target.checked)}
        />
        <label htmlFor={id} className="bk-item-name">
          {item.name}
        </label>
        <span className="bk-badge">{KIND_LABELS[item.kind] ?? item.kind}</span>
        {item.secret && (
          <span className="bk-badge secret" tabIndex={0} title={SECRET_TIP} aria-label={`Secret. ${SECRET_TIP}`}>
            [SECRET]
          </span>
        )}
        <span className="bk-item-size muted">
          {formatSize(item.bytes)} · {plural(item.files, "file")}
        </span>
      </div>
      {item.info.length > 0 && <div className="bk-info muted">{item.info.join(" · ")}</div>}
      {item.warnings.length > 0 && (
        <div className="bk-warns">
          <button
            type="button"
            className="bk-link"
            aria-expanded={warningsOpen}
            onClick={() => setWarningsOpen((open) => !open)}
          >
            {plural(item.warnings.length, "warning")} {warningsOpen ? "(hide)" : "(show)"}
          </button>
          {warningsOpen && (
            <ul className="bk-warn-list">
              {item.warnings.map((w, i) => (
                <li key={i}>{w}</li>
              ))}
            </ul>
          )}
        </div>
      )}
    </li>
  );
}

export function ItemGroup({
  title,
  items,
  busy,
  onToggle,
}: {
  title: string;
  items: ScanItem[];
  busy: boolean;
  onToggle: (item: ScanItem, included: boolean) => void;
}) {
  const id = useId();
  if (items.length === 0) return null;
  return (
    <section className="bk-group">
      <h2 id={id}>{title}</h2>
      <ul className="bk-items" aria-labelledby={id}>
        {items.map((item) => (
          <ScanItemRow key={item.key} item={item} busy={busy} onToggle={(included) => onToggle(item, included)} />
        ))}
      </ul>
    </section>
  );
}
