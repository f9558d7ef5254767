import { defineConfig } from 'vitest/config';

// The built page in a real browser (Debian's Chromium), with a recording bridge in place of
// the desktop program. ZEPH_UI_DIST names the build to test (the one the desktop embeds).
export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/page/**/*.test.ts'],
    testTimeout: 30_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
