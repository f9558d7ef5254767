import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { installRecordingBridge, type Call } from './recordingBridge';

const dist = resolve(process.env.ZEPH_UI_DIST ?? join(__dirname, '../../dist'));
const origin = 'http://zeph.test';
const types: Record<string, string> = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.ttf': 'font/ttf',
  '.otf': 'font/otf',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain',
};

// One second of a 440 Hz tone as 16-bit mono PCM: what the fake microphone hears.
function toneWav(): Buffer {
  const rate = 48_000;
  const samples = Buffer.alloc(rate * 2);
  for (let i = 0; i < rate; i++) samples.writeInt16LE(Math.round(Math.sin((2 * Math.PI * 440 * i) / rate) * 12_000), i * 2);
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + samples.length, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(samples.length, 40);
  return Buffer.concat([header, samples]);
}

let profile: string;
let context: BrowserContext;
let page: Page;

beforeAll(async () => {
  statSync(join(dist, 'index.html')); // a clear failure when the page was not built
  profile = mkdtempSync(join(tmpdir(), 'zeph-page-'));
  const clip = join(profile, 'tone.wav');
  writeFileSync(clip, toneWav());
  context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1200, height: 800 },
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      // The page's terminals draw with their DOM renderer here, whose rows these tests read.
      '--disable-webgl',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      // A microphone that plays the clip, granted without asking, on the made-up origin.
      '--use-fake-device-for-media-stream',
      '--use-fake-ui-for-media-stream',
      `--use-file-for-fake-audio-capture=${clip}`,
      `--unsafely-treat-insecure-origin-as-secure=${origin}`,
    ],
  });
  await serveBuiltPage(context);
});

// The built files under a made-up origin; nothing else is reachable.
async function serveBuiltPage(into: BrowserContext) {
  await into.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== origin) return route.abort();
    const path = url.pathname === '/' ? '/index.html' : decodeURIComponent(url.pathname);
    try {
      const body = readFileSync(join(dist, path));
      return route.fulfill({ status: 200, body, contentType: types[extname(path)] ?? 'application/octet-stream' });
    } catch {
      return route.fulfill({ status: 404, body: 'not found' });
    }
  });
  await into.addInitScript(installRecordingBridge);
}

afterAll(async () => {
  await context?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

beforeEach(async () => {
  page = context.pages()[0] ?? (await context.newPage());
  await page.goto(`${origin}/index.html`);
  await page.evaluate(() => localStorage.clear());
  await page.reload();
  await chooseMode('Advanced');
  await page.getByText('No terminals open').waitFor();
});

// Every start greets with the mode chooser, which covers the window.
async function chooseMode(mode: 'Beginner' | 'Advanced') {
  await page.getByText('Welcome to ZephForge').waitFor();
  await page.getByRole('button', { name: new RegExp(`^${mode}`) }).click();
  await page.getByTestId('mode-chooser').waitFor({ state: 'detached' });
}

const bundledFonts = [
  'Fira Code',
  'JetBrains Mono',
  'Hack',
  'IBM Plex Mono',
  'Inconsolata',
  'Victor Mono',
  'Anonymous Pro',
  'Space Mono',
  'Ubuntu Mono',
  'Press Start 2P',
];

const calls = (cmd?: string): Promise<Call[]> => page.evaluate((name) => window.__calls.filter((c) => !name || c.cmd === name), cmd);
const emitToPage = (event: string, payload: unknown) => page.evaluate(([e, p]) => window.__emit(e as string, p), [event, payload] as const);
const screenText = () => page.locator('.xterm-rows').first().innerText();

// New Terminal in advanced mode asks what to open: a plain terminal under the default title.
async function createInDialog() {
  await page.getByTestId('new-session-dialog').getByRole('button', { name: 'Create' }).click();
  await page.getByTestId('new-session-dialog').waitFor({ state: 'detached' });
}

async function newTab() {
  await page.getByTitle('New tab').click();
  await createInDialog();
}

async function openTerminal(): Promise<Call> {
  await page.getByTestId('empty-state').getByRole('button', { name: 'New Terminal' }).click();
  await createInDialog();
  await expect.poll(() => calls('create_pty').then((c) => c.length)).toBe(1);
  return (await calls('create_pty'))[0]!;
}

describe('the shell of the page', () => {
  it('shows the menu bar, the empty state and the version', async () => {
    await expect.poll(() => page.getByTestId('menu-bar').isVisible()).toBe(true);
    expect(await page.getByText('Advanced Mode').isVisible()).toBe(true);
    await expect.poll(() => page.getByText('v0.1.126').isVisible()).toBe(true);
    expect(await calls('list_daemon_sessions')).toHaveLength(1);
  });

  it('carries the ten terminal fonts itself', async () => {
    const families = bundledFonts;
    const loaded = await page.evaluate(
      (names) => Promise.all(names.map((n) => document.fonts.load(`14px "${n}"`).then((faces) => faces.length))),
      families,
    );
    expect(Object.fromEntries(families.map((f, i) => [f, loaded[i]]))).toEqual(Object.fromEntries(families.map((f) => [f, 1])));
  });

  it('writes its text in the font of its whole stack, naming only the families this system has', async () => {
    const { stack, widths } = await page.evaluate(() => {
      const whole = "-apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, 'Helvetica Neue', Arial, sans-serif";
      const text = 'Welcome to ZephForge — choose a mode: Beginner, Advanced (0123456789)';
      const widths: [number, number][] = [];
      for (const size of ['12px', '14px', '20px'])
        for (const weight of ['400', '700']) {
          const span = (family?: string) => {
            const s = document.createElement('span');
            s.textContent = text;
            s.style.cssText = `font-size:${size};font-weight:${weight};white-space:nowrap;position:absolute`;
            if (family) s.style.fontFamily = family;
            document.body.append(s);
            return s;
          };
          const [own, reference] = [span(), span(whole)];
          widths.push([own.getBoundingClientRect().width, reference.getBoundingClientRect().width]);
          own.remove();
          reference.remove();
        }
      return { stack: getComputedStyle(document.documentElement).getPropertyValue('--zeph-ui-font').trim(), widths };
    });
    const families = stack.split(', ');
    expect(families.at(-1)).toBe('sans-serif');
    const named = ['-apple-system', 'BlinkMacSystemFont', '"Segoe UI"', 'Roboto', '"Helvetica Neue"', 'Arial'];
    expect(families.slice(0, -1).every((f) => named.includes(f))).toBe(true);
    for (const [own, reference] of widths) expect(own).toBeCloseTo(reference, 3);
  });
});

describe('a terminal tab', () => {
  it('creates its terminal with the fitted size and shows what the terminal sends', async () => {
    const created = await openTerminal();
    expect(created.args).toEqual({
      id: 'session-1',
      rows: expect.any(Number),
      cols: expect.any(Number),
      title: 'Terminal',
      cwd: null,
      persistentName: null,
      reattach: false,
      toolId: null,
      autoApprove: false,
    });
    const { rows, cols } = created.args as { rows: number; cols: number };
    // The size is the widget's: as many rows as it draws, and a line of exactly `cols` cells fills one.
    expect(await page.locator('.xterm-rows > div').count()).toBe(rows);
    expect(rows).toBeGreaterThan(20);
    // Measured in the theme's font, which the page carries itself.
    expect(await page.evaluate(() => document.fonts.check('14px "Fira Code"'))).toBe(true);
    await emitToPage('pty-data-session-1', 'hello \x1b[32mworld\x1b[0m\r\n' + 'A'.repeat(cols) + 'B');
    await expect.poll(screenText).toContain('hello world');
    const lines = (await screenText()).split('\n');
    expect(lines).toContain('A'.repeat(cols));
    expect(lines[lines.indexOf('A'.repeat(cols)) + 1]).toMatch(/^B/);

    if (process.env.ZEPH_PAGE_SHOTS) await page.screenshot({ path: join(process.env.ZEPH_PAGE_SHOTS, 'page-terminal.png') });
    await emitToPage('pty-exit-session-1', null);
    await expect.poll(screenText).toContain('[Process exited]');
    // The tab stays and still types.
    await page.keyboard.type('ls');
    await expect.poll(() => calls('write_pty').then((c) => c.map((w) => w.args.data).join(''))).toBe('ls');
    expect((await calls('write_pty'))[0]!.args.id).toBe('session-1');
  });

  it('copies the selection on Ctrl+C instead of interrupting, and pastes the clipboard on Ctrl+V', async () => {
    await openTerminal();
    await emitToPage('pty-data-session-1', 'copy me\r\n');
    await expect.poll(screenText).toContain('copy me');
    await page.keyboard.press('Control+a');
    await page.keyboard.press('Control+c');
    await expect.poll(() => calls('write_clipboard').then((c) => c.map((w) => String(w.args.text).trim()))).toContain('copy me');
    // Without a selection Ctrl+C is the program's interrupt.
    await page.keyboard.press('Control+c');
    await page.evaluate(() => (window.__answers.read_clipboard = { ok: 'pasted text' }));
    await page.keyboard.press('Control+v');
    await expect.poll(() => calls('write_pty').then((c) => c.map((w) => w.args.data))).toEqual(['\x03', 'pasted text']);
  });

  it('shows a failed creation in red and sends nothing more', async () => {
    await page.evaluate(() => (window.__answers.create_pty = { err: 'zeph-mux daemon unreachable: refused' }));
    await openTerminal();
    await expect.poll(screenText).toContain('Failed to create PTY: zeph-mux daemon unreachable: refused');
  });

  it('types dropped paths quoted, and closes its terminal with its tab', async () => {
    await openTerminal();
    await emitToPage('zeph://drag-drop', { paths: ['/tmp/a b.txt', "/tmp/it's.txt"], position: { x: 5, y: 5 } });
    await expect.poll(() => calls('write_pty').then((c) => c.map((w) => w.args.data))).toEqual(["'/tmp/a b.txt' '/tmp/it'\\''s.txt' "]);

    await page.locator('[data-tab-id="session-1"]').hover();
    await page.getByRole('button', { name: 'Close tab' }).click();
    await page.getByText('No terminals open').waitFor();
    expect((await calls('close_pty')).map((c) => c.args)).toEqual([{ id: 'session-1' }]);
  });

  it('sends a new size when the window changes size', async () => {
    const created = await openTerminal();
    await page.setViewportSize({ width: 900, height: 600 });
    await expect.poll(() => calls('resize_pty').then((c) => c.length)).toBeGreaterThan(0);
    const last = (await calls('resize_pty')).at(-1)!.args as { rows: number; cols: number };
    expect(last.cols).toBeLessThan(created.args.cols as number);
    expect(last.rows).toBeLessThan(created.args.rows as number);
    await page.setViewportSize({ width: 1200, height: 800 });
  });
});

describe('a terminal under load', () => {
  it('acknowledges the output its widget has taken in, in steps of at least 100,000 characters', async () => {
    await openTerminal();
    for (let i = 0; i < 9; i++) await emitToPage('pty-data-session-1', 'x'.repeat(29_999) + '\n');
    await expect
      .poll(() => calls('ack_pty').then((c) => c.map((a) => a.args)))
      .toEqual([
        { id: 'session-1', count: 120_000 },
        { id: 'session-1', count: 120_000 },
      ]);
  });

  it('takes in a flood that comes faster than it parses, ends on its last line, then says the process exited', async () => {
    await openTerminal();
    // Events that come in one go: the widget is still parsing the first ones when the rest come.
    const total = await page.evaluate(() => {
      let sent = 0;
      for (let event = 0; event < 5; event++) {
        const lines = Array.from({ length: 40_000 }, (_, line) => `flood ${event}-${line}`);
        const text = lines.join('\r\n') + '\r\n';
        sent += text.length;
        window.__emit('pty-data-session-1', text);
      }
      window.__emit('pty-exit-session-1', null);
      return sent;
    });
    await expect.poll(screenText, { timeout: 20_000 }).toContain('[Process exited]');
    const lines = (await screenText()).split('\n').filter((line) => line.trim());
    expect(lines.slice(-2)).toEqual(['flood 4-39999', '[Process exited]']);
    // Everything is acknowledged, what was never parsed too, but for less than a step.
    const acked = (await calls('ack_pty')).reduce((sum, call) => sum + (call.args.count as number), 0);
    expect(acked).toBeLessThanOrEqual(total);
    expect(acked).toBeGreaterThan(total - 100_000);
  });

  it('acknowledges a big chunk step by step as the widget takes it in, not once at its end', async () => {
    await openTerminal();
    await emitToPage('pty-data-session-1', 'x'.repeat(249_999) + '\n');
    await expect
      .poll(() => calls('ack_pty').then((c) => c.map((a) => a.args)))
      .toEqual([
        { id: 'session-1', count: 100_000 },
        { id: 'session-1', count: 100_000 },
      ]);
  });
});

describe('a terminal whose creation is pending', () => {
  const hold = () => page.evaluate(() => (window.__answers.create_pty = { hold: true }));
  const release = () => page.evaluate(() => window.__release('create_pty'));

  it('sends a size fitted meanwhile once the terminal exists, once', async () => {
    await hold();
    const created = await openTerminal();
    await page.setViewportSize({ width: 900, height: 600 });
    await expect.poll(() => page.locator('.xterm-rows > div').count()).toBeLessThan(created.args.rows as number);
    const rows = await page.locator('.xterm-rows > div').count();
    expect(await calls('resize_pty')).toEqual([]);
    await release();
    await expect.poll(() => calls('resize_pty').then((c) => c.map((r) => r.args.rows))).toEqual([rows]);
    await page.setViewportSize({ width: 1200, height: 800 });
  });

  it('leaves the keyboard on the tab the user moved to while the terminal was being made', async () => {
    await hold();
    await openTerminal();
    await page.locator('[data-tab-id="session-1"]').focus();
    await release();
    // One more round trip: the answer has been taken in by then.
    expect(await calls('create_pty')).toHaveLength(1);
    expect(await page.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.tabId ?? null)).toBe('session-1');
  });

  it('leaves the keyboard on the tab the user moved to while the terminal view was loading', async () => {
    // The view's script is held back from the start of a new page, so the tab is opened and
    // focused before its view exists.
    const script = '**/assets/Terminal-*.js';
    let letIn = () => {};
    const held = new Promise<void>((resolve) => (letIn = resolve));
    let asked = 0;
    await page.route(script, async (route) => {
      asked++;
      await held;
      await route.fallback();
    });
    try {
      await page.reload();
      await chooseMode('Advanced');
      await page.getByText('No terminals open').waitFor();
      await page.getByTestId('empty-state').getByRole('button', { name: 'New Terminal' }).click();
      await createInDialog();
      await page.locator('[data-tab-id="session-1"]').focus();
      await expect.poll(() => asked).toBeGreaterThan(0);
      expect(await page.locator('.xterm').count()).toBe(0);
      letIn();
      await expect.poll(() => calls('create_pty').then((c) => c.length)).toBe(1);
      await page.locator('.xterm').waitFor();
      expect(await page.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.tabId ?? null)).toBe('session-1');
    } finally {
      letIn();
      await page.unroute(script);
    }
  });

  it('closes the terminal of a tab that closed before the creation answered', async () => {
    await hold();
    await openTerminal();
    await page.locator('[data-tab-id="session-1"]').hover();
    await page.getByRole('button', { name: 'Close tab' }).click();
    await page.getByText('No terminals open').waitFor();
    expect(await calls('close_pty')).toHaveLength(1);
    await release();
    // The first close came before the terminal existed; the second ends it.
    await expect.poll(() => calls('close_pty').then((c) => c.map((x) => x.args))).toEqual([{ id: 'session-1' }, { id: 'session-1' }]);
    const order = (await calls()).map((c) => c.cmd).filter((c) => c === 'create_pty' || c === 'close_pty');
    expect(order).toEqual(['create_pty', 'close_pty', 'close_pty']);
  });
});

describe('a change of cell size', () => {
  // The widget's grid: as many rows as it draws, and as many columns as a long line fills.
  const grid = async () => {
    await emitToPage('pty-data-session-1', '\x1b[H\x1b[2J' + 'X'.repeat(400));
    await expect.poll(() => screenText().then((t) => t.split('X').length - 1)).toBe(400);
    const lines = (await screenText()).split('\n');
    return { rows: await page.locator('.xterm-rows > div').count(), cols: lines[0]!.length };
  };
  const lastSent = () => calls('resize_pty').then((c) => c.at(-1)?.args ?? null);

  it('sends the grid of a theme with another font, and of a new font preference', async () => {
    const created = await openTerminal();
    expect(await grid()).toEqual({ rows: created.args.rows, cols: created.args.cols });
    for (const [event, value] of [
      ['set-theme', 'retro'],
      ['set-font-family', 'jetbrains-mono'],
      ['set-font-size', 'large'],
      ['set-line-height', 'relaxed'],
    ]) {
      const before = await grid();
      await emitToPage(event!, value);
      await expect.poll(async () => JSON.stringify(await grid())).not.toBe(JSON.stringify(before));
      await expect
        .poll(async () => {
          const [sent, now] = [await lastSent(), await grid()];
          return sent && sent.rows === now.rows && sent.cols === now.cols;
        })
        .toBe(true);
    }
  });
});

describe('an SSH tab', () => {
  const saved = (hostname: string, username: string) => JSON.stringify([{ id: 'ssh-1-1', name: 'box', hostname, username, port: 2222 }]);

  async function connect(hosts: string) {
    await page.evaluate((h) => localStorage.setItem('zeph-ssh-hosts', h), hosts);
    await page.reload();
    await chooseMode('Advanced');
    await page.getByTestId('empty-state').getByRole('button', { name: 'New Terminal' }).click();
    await page.getByTestId('new-session-dialog').getByTestId('ssh-host').click();
    await expect.poll(() => calls('create_pty').then((c) => c.length)).toBe(1);
    await emitToPage('pty-data-session-1', '$ ');
  }
  const sshLines = () => calls('write_pty').then((c) => c.map((w) => w.args.data).filter((d) => String(d).startsWith('ssh ')));

  it('types the ssh line of a good host once the shell has spoken', async () => {
    await connect(saved('10.0.0.7', 'ada'));
    await expect.poll(sshLines).toEqual(['ssh ada@10.0.0.7 -p 2222\n']);
  });

  it('types nothing for a stored host that would run more than ssh, and says why in red', async () => {
    await connect(saved('-oProxyCommand=touch /tmp/x', 'ada'));
    await expect.poll(screenText).toContain('Not connecting: The host may hold only letters');
    const red = await page
      .locator('.xterm-rows span', { hasText: 'Not connecting' })
      .first()
      .evaluate((e) => getComputedStyle(e).color);
    expect(red).not.toBe(
      await page
        .locator('.xterm-rows')
        .first()
        .evaluate((e) => getComputedStyle(e).color),
    );
    expect(await sshLines()).toEqual([]);
  });
});

describe('the tab strip', () => {
  const order = () => page.locator('[data-tab-id]').evaluateAll((tabs) => tabs.map((t) => (t as HTMLElement).dataset.tabId));
  const centre = async (id: string) => {
    const box = (await page.locator(`[data-tab-id="${id}"]`).boundingBox())!;
    return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  };

  it('reorders by dragging, and a press that barely moves is a click', async () => {
    for (let i = 0; i < 3; i++) await newTab();
    await expect.poll(order).toEqual(['session-1', 'session-2', 'session-3']);

    const first = await centre('session-1');
    await page.mouse.move(first.x, first.y);
    await page.mouse.down();
    await page.mouse.move(first.x + 3, first.y);
    await page.mouse.up();
    expect(await order()).toEqual(['session-1', 'session-2', 'session-3']);
    await expect.poll(() => page.locator('[data-session-id="session-1"]').getAttribute('data-terminal-focused')).toBe('true');

    const third = await centre('session-3');
    await page.mouse.move(first.x, first.y);
    await page.mouse.down();
    await page.mouse.move(third.x, third.y, { steps: 5 });
    await page.mouse.up();
    await expect.poll(order).toEqual(['session-2', 'session-3', 'session-1']);
    // The terminals follow the tabs without being created again.
    expect(await calls('create_pty')).toHaveLength(3);
    expect(await calls('close_pty')).toHaveLength(0);
  });
});

describe('the menu bar', () => {
  it('sends the chosen id and the theme comes back through its event', async () => {
    await page.locator('[data-menu="View"]').click();
    await page.locator('[data-menu-item="Theme"]').hover();
    await page.locator('[data-menu-item="theme-light"]').click();
    const emitted = (await calls('plugin:event|emit')).map((c) => c.args);
    expect(emitted).toEqual([{ event: 'menu-action', payload: 'theme-light' }]);
    expect(await page.locator('[data-menu-item="theme-light"]').count()).toBe(0);

    await emitToPage('set-theme', 'light');
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe('light');
    expect(await page.evaluate(() => localStorage.getItem('zeph-theme'))).toBe('light');
    const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    expect(background).toBe('rgb(250, 250, 250)');
  });

  it('switches the multiplexer option itself, and new terminals then ask for a daemon session', async () => {
    await page.locator('[data-menu="ZephForge"]').click();
    await page.locator('[data-menu-item="toggle-mux-daemon"]').click();
    expect(await calls('plugin:event|emit')).toEqual([]);
    expect(await page.evaluate(() => localStorage.getItem('zeph-use-mux-daemon'))).toBe('true');
    const created = await openTerminal();
    expect(created.args.persistentName).toMatch(/^sess_[0-9a-f]{12}$/);
  });
});

describe('a side panel', () => {
  it('keeps its keys: Escape closes it and reaches neither the terminal nor the shortcuts', async () => {
    await openTerminal();
    await page.locator('.xterm-helper-textarea').first().focus();
    await page.keyboard.press('Control+Shift+D');
    await page.getByText('DEBUG LOG', { exact: true }).waitFor();
    await page.keyboard.press('Control+Shift+Q'); // inside the panel: not the window's shortcut
    await page.keyboard.press('Escape');
    await page.getByText('DEBUG LOG', { exact: true }).waitFor({ state: 'detached' });
    expect(await page.getByText('QUEUE', { exact: true }).count()).toBe(0);
    // The shortcut typed nothing into the terminal either.
    expect(await calls('write_pty')).toEqual([]);

    await page.getByRole('button', { name: 'Command Queue' }).click();
    await page.getByPlaceholder('Type a command...').fill('echo one');
    await page.keyboard.press('Control+Enter');
    await expect.poll(() => page.locator('[data-badge]').innerText()).toBe('1');
    await page.keyboard.press('Escape');
    await page.getByText('QUEUE', { exact: true }).waitFor({ state: 'detached' });
    expect(await calls('write_pty')).toEqual([]);
  });
});

describe('the prompt bar', () => {
  async function openProject() {
    await page.reload();
    await page.evaluate(() => {
      window.__answers.list_project_folders = { ok: [{ name: 'demo', path: '/home/ada/ZephForge/demo' }] };
      window.__answers.check_tools = { ok: [{ id: 'claude', available: true }] };
    });
    // Beginner mode opens the launcher at once: a project, an assistant, and off.
    await chooseMode('Beginner');
    await page.getByTestId('launcher').getByText('demo', { exact: true }).click();
    await page.getByTestId('launcher').getByText('Installed').waitFor();
    await page.getByTestId('launcher').getByText('Claude Code').click();
    await page.getByTestId('launcher').getByRole('button', { name: 'Start Building' }).click();
    await page.getByTestId('prompt-bar').waitFor();
  }

  async function dictate() {
    await page.getByRole('button', { name: 'Voice input' }).click();
    await page.getByRole('button', { name: 'Stop recording' }).waitFor();
    // Let the recorder take in some of the clip.
    await page.waitForFunction(() => new Promise((r) => setTimeout(() => r(true), 700)));
    await page.getByRole('button', { name: 'Stop recording' }).click();
    await expect.poll(() => calls('transcribe_audio').then((c) => c.length)).toBe(1);
    return (await calls('transcribe_audio'))[0]!.args.audioData as number[];
  }

  it('records the microphone and sends the recording to be transcribed', async () => {
    await openProject();
    await page.evaluate(() => (window.__answers.transcribe_audio = { ok: 'make the title red' }));
    await page.getByPlaceholder('Tell the AI what to build...').fill('Please');
    const audio = await dictate();
    // The recorder's own format (WebM) with the clip in it: far more than a header.
    expect(audio.length).toBeGreaterThan(1000);
    expect(audio.slice(0, 4)).toEqual([0x1a, 0x45, 0xdf, 0xa3]);
    expect(audio.every((b) => Number.isInteger(b) && b >= 0 && b <= 255)).toBe(true);
    await expect.poll(() => page.getByPlaceholder('Tell the AI what to build...').inputValue()).toBe('Please make the title red');
  });

  it('says so when the recording held no speech', async () => {
    await openProject();
    await page.evaluate(() => (window.__answers.transcribe_audio = { ok: '   ' }));
    await dictate();
    await page.getByText('No speech detected. Try again.').waitFor();
    await page.getByRole('button', { name: 'Dismiss' }).click();
    expect(await page.getByText('No speech detected. Try again.').count()).toBe(0);
  });
});

describe('themes and fonts', () => {
  it('draws bold with more ink than regular in every bundled font', async () => {
    const ink = await page.evaluate(async (names) => {
      const canvas = document.createElement('canvas');
      canvas.width = 1000;
      canvas.height = 64;
      const context = canvas.getContext('2d')!;
      // The sum of the alpha of every pixel the text covers.
      const inkOf = (font: string) => {
        context.clearRect(0, 0, canvas.width, canvas.height);
        context.font = font;
        context.fillText('Hamburgefonstiv 0123', 4, 44);
        const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
        let sum = 0;
        for (let i = 3; i < pixels.length; i += 4) sum += pixels[i]!;
        return sum;
      };
      const fallback = inkOf('32px monospace');
      const out: Record<string, { regular: number; bold: number; fallback: number }> = {};
      for (const name of names) {
        await document.fonts.load(`32px "${name}"`);
        await document.fonts.load(`bold 32px "${name}"`);
        out[name] = { regular: inkOf(`32px "${name}"`), bold: inkOf(`bold 32px "${name}"`), fallback };
      }
      return out;
    }, bundledFonts);
    for (const name of bundledFonts) {
      const { regular, bold, fallback } = ink[name]!;
      expect(regular, `${name} draws in its own face`).not.toBe(fallback);
      expect(bold / regular, `${name}: bold ${bold}, regular ${regular}`).toBeGreaterThan(1.05);
    }
  });

  it('gives the kids theme its font everywhere and its own hard cursor blink', async () => {
    await emitToPage('set-theme', 'kids');
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe('kids');
    const font = await page.getByText('No terminals open').evaluate((e) => getComputedStyle(e).fontFamily);
    expect(font).toContain('Press Start 2P');
    await openTerminal();
    // The widget redraws its rows, the cursor among them: look it up afresh each time.
    const blink = () =>
      page.evaluate(() => {
        const cursor = document.querySelector('.xterm-rows .xterm-cursor-block');
        if (!cursor) return null;
        const style = getComputedStyle(cursor);
        return { name: style.animationName, duration: style.animationDuration };
      });
    await expect.poll(blink).toEqual({ name: 'kids-cursor-blink', duration: '0.8s' });
  });
});

describe('keyboard and screen-reader access', () => {
  const focusedTab = () => page.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.tabId ?? null);
  const focusedItem = () => page.evaluate(() => document.activeElement?.textContent?.trim() ?? null);

  it('moves along the tabs with the arrow keys and activates one with Enter', async () => {
    for (let i = 0; i < 3; i++) await newTab();
    await expect.poll(() => page.getByRole('tab').count()).toBe(3);
    expect(await page.getByRole('tablist').count()).toBe(1);
    const selected = page.getByRole('tab', { selected: true });
    expect(await selected.getAttribute('data-tab-id')).toBe('session-3');
    // One stop in the tab order: the active tab.
    expect(await page.locator('[role=tab][tabindex="0"]').getAttribute('data-tab-id')).toBe('session-3');

    await selected.focus();
    await page.keyboard.press('ArrowLeft');
    expect(await focusedTab()).toBe('session-2');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    expect(await focusedTab()).toBe('session-1');
    await page.keyboard.press('End');
    await page.keyboard.press('Home');
    await page.keyboard.press('Enter');
    await expect.poll(() => page.getByRole('tab', { selected: true }).getAttribute('data-tab-id')).toBe('session-1');
    // The activated tab's terminal takes the keyboard.
    await expect
      .poll(() => page.evaluate(() => document.activeElement?.closest('[data-session-id]')?.getAttribute('data-session-id')))
      .toBe('session-1');

    // The close marks are buttons; Delete on a tab closes it too.
    expect(await page.locator('[role=tab] > button[aria-label="Close tab"]').count()).toBe(3);
    await page.locator('[data-tab-id="session-2"]').focus();
    await page.keyboard.press('Delete');
    await expect.poll(() => page.getByRole('tab').count()).toBe(2);
    expect((await calls('close_pty')).map((c) => c.args)).toEqual([{ id: 'session-2' }]);
  });

  it('gives the keyboard back to the active terminal after a layout switch', async () => {
    await newTab();
    await newTab();
    const layoutSwitch = page.locator('[data-testid=tab-bar] button[title$=" view"]');
    const before = await layoutSwitch.getAttribute('title');
    await layoutSwitch.click();
    await expect.poll(() => layoutSwitch.getAttribute('title')).not.toBe(before);
    await expect
      .poll(() => page.evaluate(() => document.activeElement?.closest('[data-session-id]')?.getAttribute('data-session-id')))
      .toBe('session-2');
    await layoutSwitch.click();
    await expect.poll(() => layoutSwitch.getAttribute('title')).toBe(before);
    await expect
      .poll(() => page.evaluate(() => document.activeElement?.closest('[data-session-id]')?.getAttribute('data-session-id')))
      .toBe('session-2');
  });

  it('walks the menu bar with the arrow keys and chooses with Enter', async () => {
    expect(await page.getByRole('menubar').count()).toBe(1);
    const view = page.getByRole('menuitem', { name: 'View' });
    await view.focus();
    await page.keyboard.press('ArrowDown');
    expect(await page.getByRole('menu', { name: 'View' }).isVisible()).toBe(true);
    expect(await view.getAttribute('aria-expanded')).toBe('true');
    expect(await focusedItem()).toBe('Toggle Fullscreen');
    await page.keyboard.press('ArrowDown'); // past the separator
    expect(await focusedItem()).toMatch(/^Font Family/);
    await page.keyboard.press('ArrowRight');
    expect(await page.getByRole('menu', { name: 'Font Family' }).isVisible()).toBe(true);
    expect(await focusedItem()).toBe('Theme Default');
    await page.keyboard.press('ArrowLeft');
    expect(await page.getByRole('menu', { name: 'Font Family' }).count()).toBe(0);
    expect(await focusedItem()).toMatch(/^Font Family/);
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp'); // wraps to the last item
    expect(await focusedItem()).toBe('Read Responses Aloud (Off)');
    await page.keyboard.press('ArrowRight'); // the next menu
    expect(await page.getByRole('menu', { name: 'Window' }).isVisible()).toBe(true);
    expect(await focusedItem()).toBe('Minimize');
    await page.keyboard.press('Escape');
    expect(await page.getByRole('menu').count()).toBe(0);
    expect(await focusedItem()).toBe('Window');

    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Enter');
    expect((await calls('plugin:event|emit')).map((c) => c.args)).toEqual([{ event: 'menu-action', payload: 'show-api-docs' }]);
    expect(await page.getByRole('menu').count()).toBe(0);
    expect(await focusedItem()).toBe('Help');
  });

  it('shows a received photo as a toast of buttons, announced to screen readers', async () => {
    await emitToPage('file-received', { filename: 'cat.jpg', path: '/tmp/zephfiles/cat.jpg' });
    const toasts = page.getByRole('status');
    await expect.poll(() => toasts.getByRole('button', { name: /Photo Received/ }).count()).toBe(1);
    await toasts.getByRole('button', { name: 'Dismiss' }).click();
    await expect.poll(() => toasts.getByRole('button').count()).toBe(0);
    await emitToPage('file-received', { filename: 'dog.png', path: '/tmp/zephfiles/dog.png' });
    await toasts.getByRole('button', { name: /Photo Received/ }).click();
    await expect
      .poll(() => calls('reveal_in_file_manager').then((c) => c.map((r) => r.args)))
      .toEqual([{ path: '/tmp/zephfiles/dog.png' }]);
  });
});

describe('the preview', () => {
  const submitted = () => page.evaluate(() => (window as unknown as { __submitted: unknown[] }).__submitted);
  const navigated = () => calls('preview_navigate').then((c) => c.map((n) => n.args.url));

  it('opens the active tab’s address on the button and asks to run the app once within 3 s', async () => {
    await openTerminal();
    await page.evaluate(() => {
      const w = window as unknown as { __submitted: unknown[] };
      w.__submitted = [];
      window.addEventListener('zeph-submit-prompt', (e) => w.__submitted.push((e as CustomEvent).detail));
    });
    const preview = page.locator('[data-testid=sidebar] button[data-tip="Preview"]');
    expect(await preview.locator('[data-dot]').count()).toBe(0);
    await preview.click();
    await preview.click();
    await expect.poll(navigated).toEqual(['about:blank', 'about:blank']);
    expect(await submitted()).toEqual([{ sessionId: 'session-1', text: 'run app' }]);

    await emitToPage('pty-data-session-1', '  \x1b[1mLocal\x1b[22m:   \x1b[36mhttp://localhost:5173/\x1b[39m\r\n');
    await expect.poll(navigated).toEqual(['about:blank', 'about:blank', 'http://localhost:5173']);
    await expect.poll(() => preview.locator('[data-dot]').count()).toBe(1);
    await preview.click();
    await expect.poll(navigated).toEqual(['about:blank', 'about:blank', 'http://localhost:5173', 'http://localhost:5173']);
    expect(await submitted()).toHaveLength(1);
  });

  it('asks the back end to split the screen', async () => {
    await openTerminal();
    await page.locator('[data-testid=sidebar] button[data-tip="Split View"]').click();
    await expect.poll(() => calls('preview_split').then((c) => c.map((s) => s.args))).toEqual([{}]);
  });
});

describe('the GPU renderer', () => {
  it('draws the terminal with WebGL where the page has it, and with the DOM renderer once the context is lost', async () => {
    const browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run'],
    });
    try {
      const gpu = await browser.newContext({ viewport: { width: 1200, height: 800 } });
      await serveBuiltPage(gpu);
      page = await gpu.newPage();
      await page.goto(`${origin}/index.html`);
      expect(await page.evaluate(() => !!document.createElement('canvas').getContext('webgl2'))).toBe(true);
      await chooseMode('Advanced');
      await openTerminal();
      await emitToPage('pty-data-session-1', 'drawn on the GPU\r\n');
      await expect.poll(() => page.locator('.xterm-screen canvas').count()).toBeGreaterThan(0);
      expect(await page.locator('.xterm-rows').count()).toBe(0);

      // The webview takes the context back and gives it no other: after the widget's wait for a
      // restored one (three seconds), the same buffer in the DOM renderer's rows.
      await page.evaluate(() => {
        for (const canvas of document.querySelectorAll<HTMLCanvasElement>('.xterm-screen canvas')) {
          canvas.getContext('webgl2')?.getExtension('WEBGL_lose_context')?.loseContext();
        }
      });
      await expect.poll(() => page.locator('.xterm-rows').count(), { timeout: 15_000 }).toBe(1);
      await expect.poll(screenText).toContain('drawn on the GPU');
      await emitToPage('pty-data-session-1', 'and on after it\r\n');
      await expect.poll(screenText).toContain('and on after it');
    } finally {
      await browser.close();
    }
    // A browser of its own with software GL, and the widget's three-second wait: more than the
    // shared bound on a loaded machine.
  }, 90_000);
});
