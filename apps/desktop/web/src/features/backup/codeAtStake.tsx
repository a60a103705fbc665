import type { ReactNode } from "react";
import { api } from "../../api";
import { CopyButton } from "../../components/CopyButton";
import { formatCode } from "../../lib/code";
import { useSession } from "../../session/SessionProvider";
import { codeAtStake } from "../../session/state";
import { useBackupProgress } from "../../stores/backupProgress";
import { usePageStores } from "../../stores/PageStores";

// The backup code only this page holds (null: none), whether the user has yet to copy it, and whether it belongs to
// a finished backup (else to a running one, or a stopped one whose upload it resumes).
export function useCodeAtStake(): { code: string | null; unsaved: boolean; finished: boolean } {
  const { backup } = useSession();
  const { backupProgress } = usePageStores();
  const { uploadStarted } = useBackupProgress(backupProgress);
  const code = codeAtStake(backup, uploadStarted);
  const unsaved = code !== null && code !== backup.copiedCode;
  return { code, unsaved, finished: code !== null && backup.status === "done" };
}

// The copy button of a backup code, wherever it is shown: a copy counts as the code saved, on this page and in the
// shell, which keeps the word for a page loaded anew and lets the window close without asking.
export function CodeCopyButton({ code, autoFocus, beside }: { code: string; autoFocus?: boolean; beside?: ReactNode }) {
  const { backup, patchBackup } = useSession();
  const copied = () => {
    patchBackup({ copiedCode: code });
    if (backup.jobId) api.codeCopied(backup.jobId);
  };
  return (
    <CopyButton
      kind="code"
      label="Copy code"
      text={formatCode(code)}
      autoFocus={autoFocus}
      beside={beside}
      onCopied={copied}
    />
  );
}
