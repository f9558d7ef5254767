import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, createElement } from 'react';
import InsertImageMenu, { formatFileSize, receivedName } from './InsertImageMenu';
import StockPhotoSearch, { type PexelsPhoto } from './StockPhotoSearch';
import WebsiteCaptureDialog from './WebsiteCaptureDialog';
import { installRecordingBridge, type Answer } from '../../test/recordingBridge';
import { button, click, mount, pressEnter, settle, typeText, type Mounted } from '../../test/dom';

const photos = (count: number, from = 1): PexelsPhoto[] =>
  Array.from({ length: count }, (_, i) => ({
    id: from + i,
    width: 4,
    height: 3,
    tiny: `https://images.example/t${from + i}`,
    landscape: `https://images.example/l${from + i}`,
    alt: `photo ${from + i}`,
    photographer: 'Ann',
  }));

async function pressEscape() {
  await act(async () => {
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  });
  await settle();
}

describe('formatFileSize and received names', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1536, '2 KB'],
    [1_048_575, '1024 KB'],
    [1_048_576, '1.0 MB'],
    [5_400_000, '5.1 MB'],
  ])('%d bytes: %s', (bytes, text) => expect(formatFileSize(bytes)).toBe(text));

  it('drops the receipt time in front of the name', () => {
    expect(receivedName('1734200000000-cat photo.jpg')).toBe('cat photo.jpg');
    expect(receivedName('notes.txt')).toBe('notes.txt');
  });
});

describe('the insert-image tools', () => {
  let view: Mounted | undefined;
  let bridge: ReturnType<typeof installRecordingBridge>;
  afterEach(() => {
    view?.unmount();
    view = undefined;
    bridge.remove();
    vi.useRealTimers();
  });
  const callsOf = (cmd: string) => bridge.calls.filter((c) => c.cmd === cmd);

  async function openSearch(answers: Record<string, Answer>) {
    bridge = installRecordingBridge(answers);
    const inserted: string[] = [];
    const onClose = vi.fn();
    view = await mount(createElement(StockPhotoSearch, { projectDir: '/p', onInsertText: (t) => inserted.push(t), onClose }));
    const field = view.host.querySelector<HTMLInputElement>('input[placeholder="Search stock photos..."]')!;
    return { inserted, onClose, field, host: view.host };
  }

  it('searches once, 400 ms after the last letter, for page 1', async () => {
    vi.useFakeTimers();
    const { field, host } = await openSearch({ search_pexels: { ok: photos(3) } });
    expect(document.activeElement).toBe(field);
    expect(host.textContent).toContain('Type to search for stock photos');
    for (const text of ['c', 'ca', 'cat', ' cat ']) {
      await typeText(field, text);
      await act(async () => void vi.advanceTimersByTime(399));
    }
    expect(callsOf('search_pexels')).toEqual([]);
    await act(async () => void vi.advanceTimersByTime(1));
    await settle();
    expect(callsOf('search_pexels')).toEqual([{ cmd: 'search_pexels', args: { query: 'cat', page: 1, perPage: 30 } }]);
    expect(host.querySelectorAll('[data-photo-id]')).toHaveLength(3);

    // Cleared: the grid empties without a call.
    await typeText(field, '  ');
    await act(async () => void vi.advanceTimersByTime(400));
    await settle();
    expect(callsOf('search_pexels')).toHaveLength(1);
    expect(host.querySelectorAll('[data-photo-id]')).toHaveLength(0);
    expect(host.textContent).toContain('Type to search for stock photos');
  });

  it('offers "Load more" after a full page of 30, not after 29, and appends page 2', async () => {
    vi.useFakeTimers();
    let next = photos(29);
    const { field, host } = await openSearch({ search_pexels: () => next });
    await typeText(field, 'sea');
    await act(async () => void vi.advanceTimersByTime(400));
    await settle();
    expect(button(host, 'Load more')).toBeUndefined();

    next = photos(30);
    await typeText(field, 'sky');
    await act(async () => void vi.advanceTimersByTime(400));
    await settle();
    next = photos(5, 31);
    await click(button(host, 'Load more'));
    expect(callsOf('search_pexels').at(-1)!.args).toEqual({ query: 'sky', page: 2, perPage: 30 });
    expect(host.querySelectorAll('[data-photo-id]')).toHaveLength(35);
    expect(button(host, 'Load more')).toBeUndefined();
  });

  it('downloads a clicked photo into the project and inserts its path; a failure shows and frees the tiles', async () => {
    vi.useFakeTimers();
    let fail = true;
    const { field, host, inserted, onClose } = await openSearch({
      search_pexels: { ok: photos(2) },
      download_pexels_image: () => (fail ? Promise.reject('Download failed: HTTP 404 Not Found') : '/p/images/pexels_2.jpeg'),
    });
    await typeText(field, 'dog');
    await act(async () => void vi.advanceTimersByTime(400));
    await settle();
    await click(host.querySelector('[data-photo-id="2"]'));
    expect(host.textContent).toContain('Download failed: HTTP 404 Not Found');
    expect(host.querySelector<HTMLButtonElement>('[data-photo-id="1"]')!.disabled).toBe(false);
    fail = false;
    await click(host.querySelector('[data-photo-id="2"]'));
    expect(callsOf('download_pexels_image').at(-1)!.args).toEqual({
      url: 'https://images.example/l2',
      projectDir: '/p',
      filename: 'pexels_2.jpeg',
    });
    expect(inserted).toEqual(['/p/images/pexels_2.jpeg']);
    expect(onClose).toHaveBeenCalled();
  });

  it('keeps the website dialog open on Escape while it captures, and inserts the path when it comes', async () => {
    let finish: (path: string) => void = () => {};
    bridge = installRecordingBridge({ capture_website: () => new Promise<string>((resolve) => (finish = resolve)) });
    const inserted: string[] = [];
    const onClose = vi.fn();
    view = await mount(createElement(WebsiteCaptureDialog, { onInsertText: (t) => inserted.push(t), onClose }));
    const field = view.host.querySelector('input')!;
    expect(document.activeElement).toBe(field);
    expect(button(view.host, 'Capture')!.disabled).toBe(true);
    await typeText(field, '  example.com ');
    await pressEnter(field);
    expect(callsOf('capture_website')).toEqual([{ cmd: 'capture_website', args: { url: 'example.com' } }]);
    expect(view.host.textContent).toContain('Loading page and capturing...');
    await pressEscape();
    await click(view.host.querySelector('[data-modal-backdrop]'));
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => finish('/home/a/ZephForge/.screenshots/website-1.png'));
    await settle();
    expect(inserted).toEqual(['/home/a/ZephForge/.screenshots/website-1.png']);
    expect(onClose).toHaveBeenCalledOnce();
  });

  it('lists received files under the names the phone sent and inserts a pick', async () => {
    bridge = installRecordingBridge({
      list_zephfiles: { ok: [{ name: '1734200000000-cat.jpg', path: '/h/ZephForge/.zephfiles/1734200000000-cat.jpg', size: 1536 }] },
    });
    const inserted: string[] = [];
    view = await mount(createElement(InsertImageMenu, { onInsertText: (t) => inserted.push(t), projectDir: '/p' }));
    await click(view.host.querySelector('button[aria-label="Insert Image"]'));
    const labels = [...view.host.querySelectorAll('[data-insert-image-menu] > button')].map((b) => b.textContent);
    expect(labels).toEqual(['Select Image', 'Screenshot', 'Get Website', 'Pexels Photos', 'ZephFiles']);
    await click(button(view.host, 'ZephFiles'));
    const list = view.host.querySelector('[data-received-files]')!;
    expect(list.textContent).toBe('cat.jpg2 KB');
    await click(list.querySelector('button'));
    expect(inserted).toEqual(['/h/ZephForge/.zephfiles/1734200000000-cat.jpg']);
    expect(view.host.querySelector('[data-insert-image-menu]')).toBeNull();
  });

  it('ignores a cancelled screen clip and sends a chosen file', async () => {
    bridge = installRecordingBridge({ capture_screenshot: { err: 'Screenshot cancelled' }, 'plugin:dialog|open': { ok: '/pics/a b.png' } });
    const inserted: string[] = [];
    view = await mount(createElement(InsertImageMenu, { onInsertText: (t) => inserted.push(t) }));
    await click(view.host.querySelector('button[aria-label="Insert Image"]'));
    await click(button(view.host, 'Screenshot'));
    await click(view.host.querySelector('button[aria-label="Insert Image"]'));
    await click(button(view.host, 'Select Image'));
    expect(callsOf('plugin:dialog|open')[0]?.args).toEqual({
      options: { multiple: false, filters: [{ name: 'Images', extensions: ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'tiff'] }] },
    });
    expect(inserted).toEqual(['/pics/a b.png']);
  });
});
