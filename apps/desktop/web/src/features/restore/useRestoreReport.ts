import { useNavigate } from "react-router";
import { api } from "../../api";
import { routes } from "../../routes";
import { useSession } from "../../session/SessionProvider";
import { usePageStores } from "../../stores/PageStores";
import { useRestoreRun } from "../../stores/restoreRun";

// What the report screen shows, from the session or else the run store, and its "Done".
export function useRestoreReport() {
  const { restore, resetRestore } = useSession();
  const { restoreRun } = usePageStores();
  const run = useRestoreRun(restoreRun);
  const navigate = useNavigate();

  const report = restore.report ?? run.report;
  const error = restore.error ?? run.error?.message ?? null;
  const target = restore.preview?.target_root || restore.options.target_root || null;

  const done = async () => {
    if (restore.sessionId) await api.restoreDiscard(restore.sessionId);
    restoreRun.reset();
    resetRestore();
    navigate(routes.home);
  };

  return { report, error, target, done };
}
