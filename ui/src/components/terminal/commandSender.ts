// A command typed into a terminal: its text, then its Enter a little later, as a separate key.
// Commands go out one after another: one whose text went while the last still waited for its
// Enter (timers that come late and together on a busy page) would run as one line with it.
export const COMMAND_ENTER_DELAY_MS = 50;

export function commandSender(write: (data: string) => unknown): (text: string) => void {
  let last: Promise<void> = Promise.resolve();
  return (text) => {
    last = last.then(
      () =>
        new Promise<void>((resolve) => {
          void write(text);
          setTimeout(() => {
            void write('\r');
            resolve();
          }, COMMAND_ENTER_DELAY_MS);
        }),
    );
  };
}
