import { HashRouter } from "react-router";
import { AppShell } from "./frame/AppShell";
import { SessionProvider } from "./session/SessionProvider";

export function App() {
  return (
    <SessionProvider>
      <HashRouter>
        <AppShell />
      </HashRouter>
    </SessionProvider>
  );
}
