// Absolute-path tests on the typed text; the shell checks the folder itself.

const DRIVE = /^[A-Za-z]:[\\/]/;

export function isAbsoluteFolderPath(text: string): boolean {
  return DRIVE.test(text) || /^\\\\[^\\]/.test(text) || text.startsWith("/");
}

export function isAbsoluteTarget(text: string): boolean {
  return DRIVE.test(text) || text.startsWith("\\\\") || text.startsWith("/");
}

// Example paths for the texts that ask for a full path, written the way the user's system writes them; none until
// the shell has said which system it runs on, so that no one is shown another system's paths meanwhile.
export function pathExamples(os: string | null) {
  if (!os) return null;
  return os === "linux"
    ? { folder: "/home/you/dev", folders: "/home/you/dev", target: "/home/you/restored" }
    : {
        folder: "C:\\Users\\you\\dev",
        folders: "C:\\Users\\you\\dev, \\\\server\\share\\dev or /home/you/dev",
        target: "C:\\Users\\you\\restored or /home/you/restored",
      };
}

// ", for example {example}" when there is one, else nothing.
export function forExample(example: string | undefined): string {
  return example ? `, for example ${example}` : "";
}
