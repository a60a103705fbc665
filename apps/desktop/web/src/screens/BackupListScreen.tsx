import { useEffect, useId, useRef, useState, type FormEvent } from "react";
import { useLocation, useNavigate } from "react-router";
import { api } from "../api";
import { pickFolder } from "../bridge";
import { AlertMessage } from "../components/AlertMessage";
import { routes, type BackupListRouteState } from "../frame/routes";
import { errorText, formatSize, plural } from "../lib/format";
import { isAbsoluteFolderPath } from "../lib/paths";
import { useSession } from "../session/SessionProvider";
import { usePageStores } from "../stores/PageStores";
import type { BackupMode, ScanItem, ScanResult } from "../types";
import { ItemGroup, UpdateCodeForm } from "./backupListParts";

const SIZE_LIMIT = 10737418240;

// A newer scan overtook this one; its answer is on the way, so the failure is not news.
const isSuperseded = (e: unknown) => errorText(e).includes("superseded");

function groupItems(items: ScanItem[]) {
  const groups = { folders: [] as ScanItem[], configs: [] as ScanItem[], other: [] as ScanItem[] };
  for (const item of items) {
    if (item.kind === "history") continue;
    if (item.kind === "folder" || item.kind === "repo" || item.kind === "extras") groups.folders.push(item);
    else if (item.kind === "config") groups.configs.push(item);
    else groups.other.push(item);
  }
  return groups;
}

export function BackupListScreen() {
  const session = useSession();
  const { selection, setSelection, patchBackup, resetBackup, jobRunning } = session;
  const { backupProgress } = usePageStores();
  const navigate = useNavigate();
  const location = useLocation();
  const [routeState] = useState(() => (location.state ?? {}) as BackupListRouteState);

  const [scanning, setScanning] = useState(selection === null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(routeState.note ?? null);
  const [runningNotice, setRunningNotice] = useState(false);
  const [pathText, setPathText] = useState("");
  const [updateOpen, setUpdateOpen] = useState(routeState.resume === true);
  const historyChoice = useRef(selection?.history.included ?? false);
  const shown = useRef(true);
  const ids = { path: useId(), reason: useId() };

  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);

  const scan = async () => {
    try {
      const result = await api.scanSelection(historyChoice.current);
      if (!shown.current) return;
      historyChoice.current = result.history.included;
      setSelection(result);
    } catch (e) {
      if (shown.current && !isSuperseded(e)) setError(errorText(e));
    }
  };

  useEffect(() => {
    if (selection !== null) return;
    scan().finally(() => shown.current && setScanning(false));
    // The first scan runs once, when the screen is shown without a selection.
  }, []);

  const busyRun = async (action: () => Promise<ScanResult | void>) => {
    setBusy(true);
    setError(null);
    try {
      const result = await action();
      if (result && shown.current) setSelection(result);
    } catch (e) {
      if (shown.current) setError(errorText(e));
    } finally {
      if (shown.current) setBusy(false);
    }
  };

  const addFolder = (path: string) =>
    busyRun(async () => {
      await api.addFolder(path);
      await scan();
    });

  const pick = async () => {
    try {
      const folder = await pickFolder();
      if (folder !== null) await addFolder(folder);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const submitPath = async (e: FormEvent) => {
    e.preventDefault();
    const path = pathText.trim();
    if (!path) return setError("Type or paste a folder path first.");
    if (!isAbsoluteFolderPath(path))
      return setError("Use the full path of the folder, for example C:\\Users\\you\\dev, \\\\server\\share\\dev or /home/you/dev.");
    await addFolder(path);
    if (shown.current) setPathText("");
  };

  const toggle = (item: ScanItem, included: boolean) => {
    if (!selection) return;
    busyRun(() => api.toggleItem(selection.selection_id, item.key, included));
  };

  const setHistory = (included: boolean) => {
    if (!selection) return;
    historyChoice.current = included;
    busyRun(() => api.setHistory(selection.selection_id, included));
  };

  const start = async (mode: BackupMode, code?: string) => {
    if (!selection) return;
    if (jobRunning) return setRunningNotice(true);
    setBusy(true);
    setError(null);
    if (!resetBackup()) {
      setRunningNotice(true);
      setBusy(false);
      return;
    }
    try {
      backupProgress.reset();
      await backupProgress.subscribe(patchBackup);
      const req = mode === "new" ? { selection_id: selection.selection_id, mode } : { selection_id: selection.selection_id, mode, code };
      const started = await api.startBackup(req);
      patchBackup({ jobId: started.job_id, status: "running", isUpdate: mode === "update_with_code" });
      navigate(routes.backupProgress);
    } catch (e) {
      if (shown.current) {
        setError(errorText(e));
        setBusy(false);
      }
    }
  };

  const groups = selection ? groupItems(selection.items) : null;
  const listed = groups ? [...groups.folders, ...groups.configs, ...groups.other] : [];
  const ticked = listed.filter((item) => item.included).length;
  const totals = selection?.totals;
  const overLimit = (totals?.bytes ?? 0) > SIZE_LIMIT;
  const startReason = ticked === 0 ? "Tick at least one item to back up." : null;

  return (
    <>
      <h1>Folders and configs</h1>
      <p className="muted">
        Add the folders you work in. Configs are found automatically. Everything is encrypted on this PC before it is
        uploaded.
      </p>
      {notice && (
        <AlertMessage kind="notice" onDismiss={() => setNotice(null)}>
          {notice}
        </AlertMessage>
      )}
      {error && <AlertMessage onDismiss={() => setError(null)}>{error}</AlertMessage>}
      {runningNotice && (
        <AlertMessage kind="notice" onDismiss={() => setRunningNotice(false)}>
          A backup is already running.{" "}
          <button type="button" className="button" onClick={() => navigate(routes.backupProgress)}>
            Open progress
          </button>
        </AlertMessage>
      )}
      <section className="card">
        <h2>Add a folder</h2>
        <button type="button" className="button" disabled={busy} onClick={pick}>
          Add folder...
        </button>
        <form onSubmit={submitPath}>
          <div className="row tight">
            <label htmlFor={ids.path}>Or paste a folder path</label>
            <input
              id={ids.path}
              type="text"
              placeholder="C:\Users\you\dev"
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
      {scanning && (
        <p className="muted" role="status">
          Scanning...
        </p>
      )}
      {selection && groups && (
        <>
          <div aria-busy={busy}>
            {selection.items.length === 0 && (
              <p className="muted">
                Nothing found yet. Add a folder above: a repo, or a parent folder such as <code>dev</code>, whose repos
                are all listed.
              </p>
            )}
            <ItemGroup title="Folders and repos" items={groups.folders} busy={busy} onToggle={toggle} />
            <ItemGroup title="Configs and extensions" items={groups.configs} busy={busy} onToggle={toggle} />
            <ItemGroup title="Other" items={groups.other} busy={busy} onToggle={toggle} />
            {selection.history.found && (
              <div className="bk-history">
                <label>
                  <input
                    type="checkbox"
                    checked={selection.history.included}
                    disabled={busy}
                    onChange={(e) => setHistory(e.target.checked)}
                  />{" "}
                  Include Claude and Codex conversation history
                </label>{" "}
                <span className="muted">({formatSize(selection.history.bytes)}, off by default because it is large)</span>
              </div>
            )}
          </div>
          {selection.warnings.length > 0 && (
            <ul className="bk-warn-list notice">
              {selection.warnings.map((w, i) => (
                <li key={i}>{w}</li>
              ))}
            </ul>
          )}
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
          <div className="row">
            <button
              type="button"
              className="button primary"
              disabled={busy || startReason !== null}
              aria-describedby={startReason ? ids.reason : undefined}
              onClick={() => start("new")}
            >
              Start backup
            </button>
            <button
              type="button"
              className="button"
              aria-expanded={updateOpen}
              disabled={busy || ticked === 0}
              onClick={() => setUpdateOpen((open) => !open)}
            >
              Update an existing backup with its code
            </button>
            {startReason && (
              <span id={ids.reason} className="muted">
                {startReason}
              </span>
            )}
          </div>
          {updateOpen && (
            <UpdateCodeForm
              busy={busy}
              onSubmit={(code) => start("update_with_code", code)}
              onCancel={() => setUpdateOpen(false)}
            />
          )}
        </>
      )}
    </>
  );
}
