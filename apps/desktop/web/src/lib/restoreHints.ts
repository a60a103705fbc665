// Turns a failed lookup's text into what the code screen shows: the text, or a plainer one, and a next step.
export function restoreErrorHint(text: string): { text: string; hint?: string } {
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
  if (has("network", "connect", "timed out", "timeout", "dns", "offline", "server"))
    return { text, hint: "Check your internet connection and try again." };
  return { text };
}
