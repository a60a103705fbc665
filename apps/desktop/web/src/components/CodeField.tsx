import { useId, useState, type Ref } from "react";

// The labelled backup-code field, hidden like a password until "Show" is pressed.
export function CodeField({
  value,
  onChange,
  className,
  invalid = false,
  disabled = false,
  describedBy,
  autoFocus = false,
  inputRef,
}: {
  value: string;
  onChange: (text: string) => void;
  className: string;
  invalid?: boolean;
  disabled?: boolean;
  describedBy?: string;
  autoFocus?: boolean;
  inputRef?: Ref<HTMLInputElement>;
}) {
  const [shown, setShown] = useState(false);
  const id = useId();
  return (
    <>
      <label htmlFor={id}>Backup code</label>
      <div className="row tight">
        <input
          ref={inputRef}
          id={id}
          className={className}
          type={shown ? "text" : "password"}
          value={value}
          disabled={disabled}
          autoFocus={autoFocus}
          autoComplete="off"
          autoCorrect="off"
          spellCheck={false}
          autoCapitalize="characters"
          aria-invalid={invalid || undefined}
          aria-describedby={describedBy}
          onChange={(e) => onChange(e.target.value)}
        />
        <button
          type="button"
          className="button"
          aria-pressed={shown}
          disabled={disabled}
          onClick={() => setShown((s) => !s)}
        >
          {shown ? "Hide" : "Show"}
        </button>
      </div>
    </>
  );
}
