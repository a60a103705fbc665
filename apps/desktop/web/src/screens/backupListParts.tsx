import { useId, useState, type FormEvent } from "react";
import { formatSize, plural } from "../lib/format";
import { normaliseUpdateCode } from "../lib/code";
import type { ScanItem } from "../types";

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
          disabled={busy}
          onChange={(e) => onToggle(e.target.checked)}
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

export function UpdateCodeForm({
  busy,
  onSubmit,
  onCancel,
}: {
  busy: boolean;
  onSubmit: (code: string) => void;
  onCancel: () => void;
}) {
  const [text, setText] = useState("");
  const [shown, setShown] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const ids = { title: useId(), field: useId() };
  const submit = (e: FormEvent) => {
    e.preventDefault();
    const code = normaliseUpdateCode(text);
    if (code === null) {
      setError("The code has 16 letters and digits, for example ABCD-8912-KQ7M-X2PF.");
      return;
    }
    setError(null);
    onSubmit(code);
  };
  return (
    <form className="card" aria-labelledby={ids.title} onSubmit={submit}>
      <h2 id={ids.title}>Update an existing backup</h2>
      <p className="muted">Enter the code of the backup. It keeps the same code; only what changed is uploaded.</p>
      <label htmlFor={ids.field}>Backup code</label>
      <div className="row tight">
        <input
          id={ids.field}
          className="bk-code-input"
          type={shown ? "text" : "password"}
          value={text}
          autoComplete="off"
          spellCheck={false}
          aria-invalid={error ? true : undefined}
          onChange={(e) => setText(e.target.value)}
        />
        <button type="button" className="button" aria-pressed={shown} onClick={() => setShown((s) => !s)}>
          {shown ? "Hide" : "Show"}
        </button>
      </div>
      {error && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
      <div className="row">
        <button type="submit" className="button primary" disabled={busy}>
          Update backup
        </button>
        <button type="button" className="button" onClick={onCancel}>
          Cancel
        </button>
      </div>
    </form>
  );
}
