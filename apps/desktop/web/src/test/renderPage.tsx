import { render } from "@testing-library/react";
import { MemoryRouter, useLocation } from "react-router";
import { AppShell } from "../frame/AppShell";
import { SessionProvider, useSession, type SessionApi } from "../session/SessionProvider";
import { BackupProgressStore } from "../stores/backupProgress";
import { PageStoresProvider, type PageStores } from "../stores/PageStores";
import { RestoreRunStore } from "../stores/restoreRun";

// A screen test draws the whole page and waits on it through many rounds of rendering; on a busy machine
// that can take far longer than the default limit, which is meant for small unit tests (one took 9 s on two
// processors shared with a full test run).
export const screenTest = { timeout: 60_000 };

export interface Page {
  stores: PageStores;
  session: () => SessionApi;
  path: () => string;
  routeState: () => unknown;
}

// Draws the whole frame at a path, with fresh page stores, and gives the test a window on the session.
export function renderPage(path: string | { pathname: string; state: unknown } = "/", stores?: Partial<PageStores>): Page & ReturnType<typeof render> {
  const pageStores: PageStores = {
    backupProgress: stores?.backupProgress ?? new BackupProgressStore(),
    restoreRun: stores?.restoreRun ?? new RestoreRunStore(),
  };
  let session!: SessionApi;
  let location!: ReturnType<typeof useLocation>;
  function Probe() {
    session = useSession();
    location = useLocation();
    return null;
  }
  const result = render(
    <SessionProvider>
      <PageStoresProvider value={pageStores}>
        <MemoryRouter initialEntries={[path]}>
          <Probe />
          <AppShell />
        </MemoryRouter>
      </PageStoresProvider>
    </SessionProvider>,
  );
  return {
    ...result,
    stores: pageStores,
    session: () => session,
    path: () => location.pathname,
    routeState: () => location.state,
  };
}
