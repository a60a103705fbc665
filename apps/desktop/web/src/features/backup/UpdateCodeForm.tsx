import { useId, useState, type FormEvent, type Ref } from "react";
import { CodeField } from "../../components/CodeField";
import { normaliseUpdateCode } from "../../lib/code";
import { useEscape } from "../../lib/useEscape";

export function UpdateCodeForm({
  busy,
  onSubmit,
  onCancel,
  fieldRef,
}: {
  busy: boolean;
  onSubmit: (code: string) => void;
  onCancel: () => void;
  fieldRef?: Ref<HTMLInputElement>;
}) {
  const [text, setText] = useState("");
  const [error, setError] = useState<string | null>(null);
  const titleId = useId();
  useEscape(onCancel);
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
    <form className="card" aria-labelledby={titleId} onSubmit={submit}>
      <h2 id={titleId}>Update an existing backup</h2>
      <p className="muted">Enter the code of the backup. It keeps the same code; only what changed is uploaded.</p>
      {/* The form opens for typing the code, from its button or from a resumed upload. */}
      <CodeField
        className="bk-code-input"
        value={text}
        invalid={error !== null}
        onChange={setText}
        autoFocus
        inputRef={fieldRef}
      />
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
