import type { RestorePreview } from "../types";

export const CONFLICT_ACTIONS = [
  { value: "backup", label: "Keep a backup copy, then replace" },
  { value: "skip", label: "Skip (keep what is there)" },
  { value: "stop", label: "Stop before writing anything" },
] as const;

export function conflictLabel(policy: string): string {
  return CONFLICT_ACTIONS.find((a) => a.value === policy)?.label ?? policy;
}

// Equal for two plans exactly when they send the same items to the same real locations, so a
// confirmation given for one plan does not carry over to a plan that redirects something else.
export function redirectSignature(plan: RestorePreview): string {
  const items = [...plan.redirected_items].sort();
  const pairs = plan.items
    .filter((item) => item.redirected_to !== null && item.redirected_to !== undefined)
    .map((item) => JSON.stringify([item.name, item.redirected_to]))
    .sort();
  return JSON.stringify([items, pairs]);
}
