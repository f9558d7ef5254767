// A failing terminal command is logged and otherwise ignored.
export function logFailure(command: string) {
  return (err: unknown) => console.error(`[Terminal] ${command} failed:`, err);
}
