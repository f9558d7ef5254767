import { defineConfig } from 'vitest/config';
import { readFileSync } from 'node:fs';
import react from '@vitejs/plugin-react';
import type { Plugin } from 'vite';

// The packages whose fonts the style sheet embeds; their licences travel with the build.
const fontLicenceFiles: Record<string, string> = {
  ...Object.fromEntries(
    ['fonts-firacode', 'fonts-jetbrains-mono', 'fonts-hack', 'fonts-inconsolata', 'fonts-anonymous-pro'].map((pkg) => [
      pkg,
      `/usr/share/doc/${pkg}/copyright`,
    ]),
  ),
  ...Object.fromEntries(
    ['ibm-plex-mono', 'victor-mono', 'space-mono', 'ubuntu-mono', 'press-start-2p'].map((pkg) => [
      `fontsource-${pkg}`,
      `node_modules/@fontsource/${pkg}/LICENSE`,
    ]),
  ),
};

function fontLicences(): Plugin {
  return {
    name: 'font-licences',
    apply: 'build',
    generateBundle() {
      for (const [name, file] of Object.entries(fontLicenceFiles)) {
        this.emitFile({ type: 'asset', fileName: `licenses/${name}.txt`, source: readFileSync(file) });
      }
    },
  };
}

// One module script and one style sheet: the desktop program embeds the output and pins the
// script's hash in its content security policy.
export default defineConfig({
  plugins: [react(), fontLicences()],
  // The terminal fonts come from the system's font packages (scripts/install-deps) and are
  // copied into the build, so no font is fetched at run time.
  resolve: { alias: { '@system-fonts': '/usr/share/fonts/truetype' } },
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2021',
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 2048,
    // Asset names as plain URL paths: the app's scheme serves them as written.
    rolldownOptions: {
      output: {
        assetFileNames: (asset) =>
          `assets/${(asset.names[0] ?? 'asset').replace(/\.[^.]*$/, '').replace(/[^A-Za-z0-9_.-]/g, '-')}-[hash][extname]`,
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    // The stores log their failures by design; a failing test still shows them.
    silent: 'passed-only',
  },
});
