// Absolute-path tests on the typed text; the shell checks the folder itself.

const DRIVE = /^[A-Za-z]:[\\/]/;

export function isAbsoluteFolderPath(text: string): boolean {
  return DRIVE.test(text) || /^\\\\[^\\]/.test(text) || text.startsWith("/");
}

export function isAbsoluteTarget(text: string): boolean {
  return DRIVE.test(text) || text.startsWith("\\\\") || text.startsWith("/");
}
