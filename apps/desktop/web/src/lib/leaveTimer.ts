// A tidy-up that runs when a screen is left, unless the same screen is shown again first (a remount,
// for example): created on removal with a zero delay, cancelled by the next mount.
export function leaveTimer() {
  let pending: ReturnType<typeof setTimeout> | undefined;
  return {
    shown() {
      clearTimeout(pending);
      pending = undefined;
    },
    left(run: () => void) {
      clearTimeout(pending);
      pending = setTimeout(() => {
        pending = undefined;
        run();
      }, 0);
    },
  };
}
