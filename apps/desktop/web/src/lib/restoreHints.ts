// Turns a failed lookup's text into what the code screen shows: the text, or a plainer one, and a next step.
// `serverUrl` is the server the program talks to (null until the shell has said).
export function restoreErrorHint(text: string, serverUrl: string | null = null): { text: string; hint?: string } {
  const lower = text.toLowerCase();
  const has = (...words: string[]) => words.some((w) => lower.includes(w));
  if (has("cancelled")) return { text };
  if (has("no backup found"))
    return {
      text: "No backup was found for this code.",
      hint: "Check the code for typos. A backup that was deleted or has expired cannot be found.",
    };
  if (has("tamper", "integrity", "authenticat", "decrypt", "verif"))
    return {
      text,
      hint: "The backup could not be verified. The code may be wrong, or the stored data was changed. Nothing was written to your computer.",
    };
  if (has("network", "connect", "timed out", "timeout", "dns", "offline", "server")) {
    const local = localServer(serverUrl);
    return {
      text,
      hint: local
        ? `Check that the server at ${local} is running on this computer and try again.`
        : "Check your internet connection and try again.",
    };
  }
  return { text };
}

// The origin of a server on this computer (a loopback address or localhost), for which the internet connection is
// not the thing to check; null for any other server.
export function localServer(url: string | null): string | null {
  if (!url) return null;
  let parsed: URL;
  try {
    parsed = new URL(url.trim());
  } catch {
    return null;
  }
  const host = parsed.hostname;
  const loopback =
    host === "localhost" || host.endsWith(".localhost") || /^127(\.\d+){3}$/.test(host) || host === "[::1]";
  return loopback ? parsed.origin : null;
}
