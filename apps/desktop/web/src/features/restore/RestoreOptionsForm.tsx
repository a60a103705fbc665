import { useId } from "react";
import { SecretBadge } from "../../components/badges";
import { forExample, pathExamples } from "../../lib/paths";
import { CONFLICT_ACTIONS } from "../../lib/plan";
import { useAppInfo } from "../../stores/useAppInfo";
import type { RestoreOptionsIn, RestorePreview, RestoreSummaryItem } from "../../types";

type SwitchKey = "no_configs" | "no_history" | "no_extensions" | "no_repos";

const SWITCHES: { key: SwitchKey; label: string }[] = [
  { key: "no_configs", label: "Configs" },
  // This switch leaves out the coding agents' conversation history, not any shell's history file.
  { key: "no_history", label: "Conversation history" },
  { key: "no_extensions", label: "Extensions" },
  { key: "no_repos", label: "Repositories (cloned or updated)" },
];

function IncludeSwitch({ label, checked, onChange }: { label: string; checked: boolean; onChange: (on: boolean) => void }) {
  return (
    <label className="rs-check">
      <input type="checkbox" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      {label}
    </label>
  );
}

export type TargetState = "empty" | "relative" | "absolute";

export function RestoreOptionsForm({
  options,
  target,
  plan,
  items,
  onChange,
  onChooseFolder,
}: {
  options: RestoreOptionsIn;
  target: TargetState;
  plan: RestorePreview | null;
  items: RestoreSummaryItem[];
  onChange: (changes: Partial<RestoreOptionsIn>) => void;
  onChooseFolder: () => void;
}) {
  const ids = { target: useId(), help: useId(), conflict: useId() };
  const examples = pathExamples(useAppInfo()?.os ?? null);
  const policies = options.item_policies ?? {};
  // Policies and conflicts name an item by its key, its name in the backup; its name is only shown.
  const setItemPolicy = (key: string, value: string) => {
    const next = { ...policies };
    if (value) next[key] = value;
    else delete next[key];
    onChange({ item_policies: next });
  };
  const bad = target !== "absolute";
  return (
    <section className="card">
      <h2>Where to restore</h2>
      <label htmlFor={ids.target}>Target folder</label>
      <div className="row tight">
        <input
          id={ids.target}
          className="rs-grow"
          type="text"
          value={options.target_root}
          aria-invalid={bad || undefined}
          aria-describedby={ids.help}
          autoComplete="off"
          spellCheck={false}
          onChange={(e) => onChange({ target_root: e.target.value })}
        />
        <button type="button" className="button" onClick={onChooseFolder}>
          Choose folder...
        </button>
      </div>
      <p id={ids.help} className={bad ? "rs-field-error" : "muted"}>
        {target === "empty"
          ? "Choose a target folder."
          : target === "relative"
            ? `Enter a full path${forExample(examples?.target)}, or use Choose folder.`
            : "Your folders are rebuilt inside this folder. Nothing outside it is touched, except configs and history, which are confirmed below."}
      </p>
      {plan && target !== "relative" && (
        <p>
          Resolved folder: <span className="rs-path">{plan.target_root}</span>
        </p>
      )}
      <h2>If a file already exists</h2>
      <label htmlFor={ids.conflict} className="rs-sr">
        Default conflict action
      </label>
      <select
        id={ids.conflict}
        value={options.on_conflict ?? "backup"}
        onChange={(e) => onChange({ on_conflict: e.target.value })}
      >
        {CONFLICT_ACTIONS.map((a) => (
          <option key={a.value} value={a.value}>
            {a.value === "backup" ? `${a.label} (default)` : a.label}
          </option>
        ))}
      </select>
      <p className="muted">With the default, the old file is renamed with a backup suffix next to it, so nothing is lost.</p>
      <h2>What to restore</h2>
      <fieldset className="rs-fieldset">
        <legend className="rs-sr">What to restore</legend>
        {SWITCHES.map(({ key, label }) => (
          <IncludeSwitch
            key={key}
            label={label}
            checked={options[key] !== true}
            onChange={(on) => onChange({ [key]: !on })}
          />
        ))}
      </fieldset>
      <details className="rs-fold">
        <summary>Choose the action for each item ({items.length})</summary>
        <ul className="rs-lines rs-items">
          {items.map((item) => {
            const conflict = plan?.conflicts.find((c) => c.key === item.key);
            return (
              <li key={item.key}>
                <span className="rs-itemname">
                  {item.name} {item.secret && <SecretBadge />}
                  {conflict && (
                    <span className="rs-badge rs-warn">
                      {conflict.count} conflict{conflict.count === 1 ? "" : "s"}
                    </span>
                  )}
                </span>
                <select
                  aria-label={`Action for ${item.name}`}
                  value={policies[item.key] ?? ""}
                  onChange={(e) => setItemPolicy(item.key, e.target.value)}
                >
                  <option value="">Same as default</option>
                  {CONFLICT_ACTIONS.map((a) => (
                    <option key={a.value} value={a.value}>
                      {a.label}
                    </option>
                  ))}
                </select>
              </li>
            );
          })}
        </ul>
      </details>
    </section>
  );
}
