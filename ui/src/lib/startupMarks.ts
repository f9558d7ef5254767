// The page's start-up stages, as performance marks that the back end reads with the first
// paint and writes into its start-up trace.
export function markStartup(stage: string): void {
  performance.mark(`startup:${stage}`);
}
