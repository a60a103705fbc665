import { createContext, useContext } from "react";
import { BackupProgressStore } from "./backupProgress";
import { RestoreRunStore } from "./restoreRun";

export interface PageStores {
  backupProgress: BackupProgressStore;
  restoreRun: RestoreRunStore;
}

// One pair for the page; tests hand each rendered page a fresh pair through the provider.
const pageStores: PageStores = { backupProgress: new BackupProgressStore(), restoreRun: new RestoreRunStore() };

const PageStoresContext = createContext<PageStores>(pageStores);

export const PageStoresProvider = PageStoresContext.Provider;

export function usePageStores(): PageStores {
  return useContext(PageStoresContext);
}
