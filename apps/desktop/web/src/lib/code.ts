// Backup code texts: display form, the restore check as typed, and the update form's code.

export const CODE_ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
const CODE_LENGTH = 16;

export function formatCode(text: string): string {
  const plain = text.replace(/[^A-Za-z0-9]/g, "").toUpperCase();
  return plain.match(/.{1,4}/g)?.join("-") ?? "";
}

export function normaliseUpdateCode(text: string): string | null {
  const plain = text.replace(/[^A-Za-z0-9]/g, "").toUpperCase();
  return plain.length === CODE_LENGTH ? plain : null;
}

export interface CodeCheck {
  normalised: string;
  count: number;
  badChars: string[];
  valid: boolean;
  message?: string;
  // The field is flagged for characters that are not allowed or too many of them; a short code is not.
  invalid: boolean;
}

const LOOK_ALIKES: Record<string, string> = { O: "0", I: "1", L: "1" };

export function normaliseRestoreCode(text: string): CodeCheck {
  let symbols = "";
  let count = 0;
  const badChars: string[] = [];
  for (const ch of text) {
    if (ch === "-" || /\s/u.test(ch)) continue;
    count += 1;
    const upper = ch.toUpperCase();
    const mapped = LOOK_ALIKES[upper] ?? upper;
    if (mapped.length === 1 && CODE_ALPHABET.includes(mapped)) {
      symbols += mapped;
    } else if (!badChars.includes(ch)) {
      badChars.push(ch);
    }
  }
  const valid = badChars.length === 0 && count === CODE_LENGTH;
  let message: string | undefined;
  if (count === 0) message = undefined;
  else if (badChars.length > 0)
    message = `These characters are not allowed in a code: ${badChars.join(" ")}. Codes use the digits 0-9 and the letters A-Z except U.`;
  else if (count < CODE_LENGTH) message = `${count} of 16 characters entered.`;
  else if (count > CODE_LENGTH) message = `Too many characters: ${count} entered, a code has 16.`;
  return {
    normalised: valid ? symbols : "",
    count,
    badChars,
    valid,
    message,
    invalid: badChars.length > 0 || count > CODE_LENGTH,
  };
}
