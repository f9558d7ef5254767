// Stock photos for the project: a search as the user types (400 ms after the last key), pages
// of 30, and a click that downloads the photo into the project's images folder and hands its
// path on.
import { useEffect, useRef, useState } from 'react';
import { Search } from 'lucide-react';
import { invoke, openExternal } from '../../lib/bridge';
import { fieldStyle, themeTokens } from '../../lib/theme';
import Modal from '../common/Modal';

export interface PexelsPhoto {
  id: number;
  width: number;
  height: number;
  tiny: string;
  landscape: string;
  alt: string;
  photographer: string;
}

export interface StockPhotoSearchProps {
  projectDir: string;
  onInsertText: (text: string) => void;
  onClose: () => void;
}

export const SEARCH_DELAY_MS = 400;
export const PER_PAGE = 30;

function Spin({ size }: { size: number }) {
  return (
    <span
      className="inline-block animate-spin rounded-full border-2 border-zeph-border border-t-zeph-accent"
      style={{ width: size, height: size }}
    />
  );
}

export default function StockPhotoSearch({ projectDir, onInsertText, onClose }: StockPhotoSearchProps) {
  const [query, setQuery] = useState('');
  const [photos, setPhotos] = useState<PexelsPhoto[]>([]);
  const [page, setPage] = useState(1);
  const [loading, setLoading] = useState(false);
  const [downloadingId, setDownloadingId] = useState<number | null>(null);
  const [hasMore, setHasMore] = useState(false);
  const [errorText, setErrorText] = useState('');
  const timer = useRef<ReturnType<typeof setTimeout>>();
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    field.current?.focus();
    return () => clearTimeout(timer.current);
  }, []);

  const search = async (text: string, pageNumber: number) => {
    const trimmed = text.trim();
    if (!trimmed) {
      setPhotos([]);
      setHasMore(false);
      return;
    }
    setLoading(true);
    setErrorText('');
    try {
      const found = await invoke<PexelsPhoto[]>('search_pexels', { query: trimmed, page: pageNumber, perPage: PER_PAGE });
      setPhotos((before) => (pageNumber === 1 ? found : [...before, ...found]));
      setHasMore(found.length === PER_PAGE);
    } catch (err) {
      setErrorText(String(err));
    } finally {
      setLoading(false);
    }
  };

  const onQuery = (text: string) => {
    setQuery(text);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      setPage(1);
      void search(text, 1);
    }, SEARCH_DELAY_MS);
  };

  const loadMore = () => {
    const next = page + 1;
    setPage(next);
    void search(query, next);
  };

  const download = async (photo: PexelsPhoto) => {
    if (downloadingId !== null) return;
    setDownloadingId(photo.id);
    try {
      const path = await invoke<string>('download_pexels_image', {
        url: photo.landscape,
        projectDir,
        filename: `pexels_${photo.id}.jpeg`,
      });
      onInsertText(path);
      onClose();
    } catch (err) {
      setErrorText(String(err));
      setDownloadingId(null);
    }
  };

  const busy = downloadingId !== null;
  return (
    <Modal label="Stock photos" onClose={onClose} veil={0.7} blur={0} style={{ width: '90%', maxWidth: 900, height: '85%' }}>
      <div className="flex items-center gap-2 border-b border-b-zeph-border px-4 py-3">
        <Search size={16} className="text-zeph-text-secondary" />
        <input
          ref={field}
          className="flex-1 rounded-lg px-3 py-1.5 text-sm outline-none"
          style={fieldStyle}
          placeholder="Search stock photos..."
          value={query}
          onChange={(event) => onQuery(event.target.value)}
        />
        {loading && <Spin size={16} />}
        <button className="px-2 text-lg leading-none text-zeph-text-secondary" aria-label="Close" onClick={onClose}>
          ×
        </button>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto p-4">
        {errorText && (
          <p className="mb-3 text-sm text-zeph-danger" role="alert">
            {errorText}
          </p>
        )}
        {!query.trim() && photos.length === 0 && !loading && (
          <p className="py-16 text-center text-sm text-zeph-text-secondary">Type to search for stock photos</p>
        )}
        <div className="grid grid-cols-[repeat(auto-fill,minmax(160px,1fr))] gap-[10px]">
          {photos.map((photo) => (
            <button
              key={photo.id}
              data-photo-id={photo.id}
              className={`group relative aspect-[4/3] overflow-hidden rounded-lg transition-transform hover:scale-[1.03] hover:border-[var(--zeph-accent)] ${
                busy ? 'cursor-wait' : 'cursor-pointer'
              }`}
              style={{ border: `1px solid ${themeTokens.colors.border}` }}
              disabled={busy}
              onClick={() => void download(photo)}
            >
              <img src={photo.tiny} alt={photo.alt} loading="lazy" className="h-full w-full object-cover" />
              <span className="absolute inset-x-0 bottom-0 truncate bg-[linear-gradient(transparent,rgba(0,0,0,0.75))] px-2 pb-1 pt-4 text-left text-[11px] [color:#fff]">
                {photo.photographer}
              </span>
              {downloadingId === photo.id && (
                <span className="absolute inset-0 flex items-center justify-center bg-[rgba(0,0,0,0.5)]" role="status">
                  <Spin size={24} />
                </span>
              )}
            </button>
          ))}
        </div>
        {hasMore && !loading && photos.length > 0 && (
          <div className="mt-4 flex justify-center">
            <button className="rounded-lg border border-zeph-border px-4 py-1.5 text-sm" onClick={loadMore}>
              Load more
            </button>
          </div>
        )}
      </div>
      <div className="border-t border-t-zeph-border px-4 py-2 text-xs text-zeph-text-secondary">
        Photos provided by{' '}
        <a
          href="https://www.pexels.com"
          className="text-zeph-accent"
          onClick={(event) => {
            event.preventDefault();
            void openExternal('https://www.pexels.com').catch((err) => console.error('[StockPhotoSearch] open failed:', err));
          }}
        >
          Pexels
        </a>
      </div>
    </Modal>
  );
}
