import { useEffect, useState } from "react";
import { api } from "../api";

// The system the shell runs on ("linux", "windows"), or null until the shell has said.
export function useHostOs(): string | null {
  const [os, setOs] = useState<string | null>(null);
  useEffect(() => {
    let shown = true;
    api.appInfo().then(
      (info) => shown && setOs(info.os),
      () => undefined,
    );
    return () => {
      shown = false;
    };
  }, []);
  return os;
}
