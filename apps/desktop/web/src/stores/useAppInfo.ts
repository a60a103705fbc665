import { useEffect, useState } from "react";
import { api } from "../api";
import type { AppInfo } from "../types";

// What the shell says of itself, or null until it has answered.
export function useAppInfo(): AppInfo | null {
  const [info, setInfo] = useState<AppInfo | null>(null);
  useEffect(() => {
    let shown = true;
    api.appInfo().then(
      (answer) => shown && setInfo(answer),
      () => undefined,
    );
    return () => {
      shown = false;
    };
  }, []);
  return info;
}
