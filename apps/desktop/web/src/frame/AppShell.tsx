import { useEffect, useRef, useState, type RefObject } from "react";
import { Navigate, Route, Routes, useLocation, useNavigate } from "react-router";
import { api } from "../api";
import { closeAnswered } from "../bridge";
import { useEvent } from "../lib/useEvent";
import { BackupCodeScreen } from "../features/backup/BackupCodeScreen";
import { BackupListScreen } from "../features/backup/BackupListScreen";
import { BackupProgressScreen } from "../features/backup/BackupProgressScreen";
import { HomeScreen } from "../features/backup/HomeScreen";
import { RestoreCodeScreen } from "../features/restore/RestoreCodeScreen";
import { RestorePreviewScreen } from "../features/restore/RestorePreviewScreen";
import { RestoreProgressScreen } from "../features/restore/RestoreProgressScreen";
import { RestoreReportScreen } from "../features/restore/RestoreReportScreen";
import { useSession } from "../session/SessionProvider";
import { useBackupProgress } from "../stores/backupProgress";
import { usePageStores } from "../stores/PageStores";
import { EVENTS, type CloseAnsweredPayload, type CloseRequestedPayload, type CurrentBackup, type ExpiryInfo } from "../types";
import { GuardedLink, LeaveGuardProvider } from "../components/leaveGuard";
import { QuitDialog } from "./QuitDialog";
import { routes } from "../routes";

// Keeps the expiry status fresh (on the home screen and after each finished job); nothing shows it yet.
function useExpiryWatcher(pathname: string): void {
  const info = useRef<ExpiryInfo | null>(null);
  const refresh = () => {
    api.expiryStatus().then(
      (value) => (info.current = value),
      () => (info.current = null),
    );
  };
  useEffect(() => {
    if (pathname === routes.home) refresh();
  }, [pathname]);
  useEvent(EVENTS.backupDone, refresh);
  useEvent(EVENTS.restoreDone, refresh);
}

// After a move to another screen the focus would stay on a control that is gone (or on the header link):
// it goes to the new screen's heading instead, unless the screen has put it on a control of its own.
function useFocusOnNewScreen(pathname: string, main: RefObject<HTMLElement | null>): void {
  const shown = useRef(pathname);
  useEffect(() => {
    if (shown.current === pathname) return;
    shown.current = pathname;
    const area = main.current;
    if (!area || area.contains(document.activeElement)) return;
    const heading = area.querySelector<HTMLElement>("h1");
    if (!heading) return;
    heading.tabIndex = -1;
    heading.focus();
  }, [pathname, main]);
}

// Once the page lets a backup go (its record is reset, or another backup takes its place), the shell drops what it
// kept of it for a page loaded anew, its code with it.
function useBackupLetGo(): void {
  const { backup } = useSession();
  const followed = useRef(backup.jobId);
  useEffect(() => {
    const before = followed.current;
    followed.current = backup.jobId;
    if (before && before !== backup.jobId) api.dropCurrentBackup(before);
  }, [backup.jobId]);
}

// A page loaded anew (its process ended) takes back the backup job the shell kept for it, with its code, and shows
// the job's own screen: its progress while it runs or once it stopped, its code once it is done.
function useBackupComeback(pathname: string): void {
  const { takeBackBackup } = useSession();
  const { backupProgress } = usePageStores();
  const navigate = useNavigate();
  // Read when the answer comes: the page asks once, whatever moves are made meanwhile.
  const where = useRef({ pathname, navigate });
  where.current = { pathname, navigate };
  useEffect(() => {
    let shown = true;
    const take = (record: CurrentBackup | null) => {
      if (!shown || !takeBackBackup(record) || !record) return;
      backupProgress.takeBack(record);
      // A user who has already moved on is not taken away.
      const { pathname: now, navigate: go } = where.current;
      if (now === routes.home) go(record.done ? routes.backupCode : routes.backupProgress, { replace: true });
    };
    // The progress store listens first: an event sent while the question is out is not lost, and stands over the
    // answer. Without its listeners the page still asks (the progress screen tells of the failure).
    backupProgress
      .listen()
      .catch(() => undefined)
      .then(() => api.currentBackup())
      .then(take, () => take(null));
    return () => {
      shown = false;
    };
  }, [takeBackBackup, backupProgress]);
}

function Header() {
  const { runningJob } = useSession();
  return (
    <header className="app-header">
      {runningJob ? (
        <span
          className="brand disabled"
          aria-disabled="true"
          title={`A ${runningJob} is running. Open it from the link on the right; you can go home when it has finished.`}
        >
          zembra
        </span>
      ) : (
        <GuardedLink className="brand" to={routes.home}>
          zembra
        </GuardedLink>
      )}
      {runningJob && (
        <GuardedLink className="job-link" to={runningJob === "backup" ? routes.backupProgress : routes.restoreProgress}>
          Job running: {runningJob} – Open
        </GuardedLink>
      )}
    </header>
  );
}

function Banner({ kind, text, link, to }: { kind: "notice" | "error"; text: string; link: string; to: string }) {
  return (
    <p className={kind} role="status">
      {text} <GuardedLink to={to}>{link}</GuardedLink>
    </p>
  );
}

function FinishBanners({ pathname }: { pathname: string }) {
  const { backup, restore } = useSession();
  const { backupProgress } = usePageStores();
  const { uploadStarted } = useBackupProgress(backupProgress);
  const restoreFinished = restore.status === "done" && (!restore.report || restore.report.outcome === "done");
  const restoreStopped =
    (restore.status === "error" || restore.status === "cancelled") && (restore.report !== null || restore.error !== null);
  return (
    <>
      {backup.status === "done" && backup.code && pathname !== routes.backupCode && (
        <Banner kind="notice" text="Backup finished:" link="open the code" to={routes.backupCode} />
      )}
      {(backup.status === "error" || backup.status === "cancelled") &&
        pathname !== routes.backupProgress &&
        backup.code &&
        uploadStarted && (
          <Banner
            kind="error"
            text={backup.status === "error" ? "Backup stopped with an error:" : "Backup was stopped:"}
            link="see details (your code is kept there)"
            to={routes.backupProgress}
          />
        )}
      {restoreFinished && pathname !== routes.restoreReport && (
        <Banner kind="notice" text="Restore finished:" link="open the report" to={routes.restoreReport} />
      )}
      {restoreStopped && pathname !== routes.restoreReport && (
        <Banner kind="error" text="Restore did not finish:" link="open the report" to={routes.restoreReport} />
      )}
    </>
  );
}

// The close the quit dialog asks about: its number (0 when the window's event had none) and whether the shell said it
// runs a job (null when it said nothing).
interface CloseAsked {
  close: number;
  shellJob: boolean | null;
}

function closeNumber(payload: unknown): number | null {
  const close = (payload as Partial<CloseAnsweredPayload> | null | undefined)?.close;
  return typeof close === "number" && Number.isInteger(close) && close > 0 ? close : null;
}

// An event without its close's number is not as the window sends it: nothing else in it is taken. Its dialog's answer
// names close 0, which the window leaves unheeded.
function closeAsked(payload: unknown): CloseAsked {
  const close = closeNumber(payload);
  if (close === null) return { close: 0, shellJob: null };
  const job = (payload as Partial<CloseRequestedPayload>).job_running;
  return { close, shellJob: typeof job === "boolean" ? job : null };
}

// The quit dialog, opened on each close the window refused; it answers the last of them. The window's own answer
// ends only the closes up to the one it answered: a later one still waits for this page.
function useQuitQuestion() {
  const { jobRunning, lookupRunning } = useSession();
  const [asked, setAsked] = useState<CloseAsked | null>(null);
  // Read when the user answers, not from the last drawing: a close that came just before still gets its answer.
  const lastClose = useRef(0);
  useEvent<unknown>(EVENTS.closeRequested, (payload) => {
    const next = closeAsked(payload);
    lastClose.current = next.close;
    setAsked(next);
  });
  useEvent<unknown>(EVENTS.closeAnswered, (payload) => {
    const close = closeNumber(payload) ?? 0;
    setAsked((open) => (open && close >= open.close ? null : open));
  });
  // The shell runs one job at a time: once a job this page follows ends while the dialog is open, none runs, and the
  // shell's word that one did no longer holds (the window's own question rewords the same way).
  const pageJob = jobRunning || lookupRunning;
  const [followed, setFollowed] = useState(pageJob);
  if (followed !== pageJob) {
    setFollowed(pageJob);
    if (followed && asked?.shellJob) setAsked({ ...asked, shellJob: false });
  }
  const keepWorking = () => {
    setAsked(null);
    closeAnswered(lastClose.current);
  };
  return { asked, keepWorking };
}

export function AppShell() {
  const { pathname } = useLocation();
  const navigate = useNavigate();
  const { backup, restore } = useSession();
  const quit = useQuitQuestion();
  const main = useRef<HTMLElement>(null);

  useExpiryWatcher(pathname);
  useFocusOnNewScreen(pathname, main);
  useBackupComeback(pathname);
  useBackupLetGo();

  useEffect(() => {
    if (backup.status === "done" && pathname === routes.backupProgress) navigate(routes.backupCode, { replace: true });
    if (restore.status === "done" && pathname === routes.restoreProgress) navigate(routes.restoreReport, { replace: true });
  }, [backup.status, restore.status, pathname, navigate]);

  return (
    <LeaveGuardProvider>
      <div className="app">
        <Header />
        <main className="app-main" ref={main}>
          <FinishBanners pathname={pathname} />
          <Routes>
            <Route path={routes.home} element={<HomeScreen />} />
            <Route path={routes.backupList} element={<BackupListScreen />} />
            <Route path={routes.backupProgress} element={<BackupProgressScreen />} />
            <Route path={routes.backupCode} element={<BackupCodeScreen />} />
            <Route path={routes.restore} element={<RestoreCodeScreen />} />
            <Route path={routes.restorePreview} element={<RestorePreviewScreen />} />
            <Route path={routes.restoreProgress} element={<RestoreProgressScreen />} />
            <Route path={routes.restoreReport} element={<RestoreReportScreen />} />
            <Route path="*" element={<Navigate to={routes.home} replace />} />
          </Routes>
        </main>
        {quit.asked && <QuitDialog shellJob={quit.asked.shellJob} onClose={quit.keepWorking} />}
      </div>
    </LeaveGuardProvider>
  );
}
