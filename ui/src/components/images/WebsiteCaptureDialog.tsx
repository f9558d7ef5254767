// A whole web page as one picture: the back end loads it in a headless browser, scrolls
// through it and saves the full-page image, whose path goes to the terminal.
import { useEffect, useRef, useState } from 'react';
import { Globe } from 'lucide-react';
import { invoke } from '../../lib/bridge';
import { accentButtonStyle, fieldStyle, themeTokens } from '../../lib/theme';
import Modal from '../common/Modal';

export interface WebsiteCaptureDialogProps {
  onInsertText: (text: string) => void;
  onClose: () => void;
}

export const errorBoxStyle = {
  color: themeTokens.colors.danger,
  background: 'rgba(255, 80, 80, 0.1)',
  border: '1px solid rgba(255, 80, 80, 0.3)',
};

export default function WebsiteCaptureDialog({ onInsertText, onClose }: WebsiteCaptureDialogProps) {
  const [url, setUrl] = useState('');
  const [capturing, setCapturing] = useState(false);
  const [errorText, setErrorText] = useState('');
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);

  const capture = async () => {
    const address = url.trim();
    if (!address || capturing) return;
    setCapturing(true);
    setErrorText('');
    try {
      const path = await invoke<string>('capture_website', { url: address });
      onInsertText(path);
      onClose();
    } catch (err) {
      setErrorText(String(err));
      setCapturing(false);
    }
  };

  return (
    <Modal label="Capture website" onClose={onClose} locked={capturing} veil={0.7} blur={0} style={{ width: '92%', maxWidth: 520 }}>
      <div className="flex items-center gap-2 border-b border-b-zeph-border px-4 py-3">
        <Globe size={16} className="text-zeph-accent" />
        <h2 className="flex-1 text-sm font-semibold">Capture website</h2>
        <button
          className="px-2 text-lg leading-none disabled:opacity-40 text-zeph-text-secondary"
          aria-label="Close"
          disabled={capturing}
          onClick={onClose}
        >
          ×
        </button>
      </div>
      <div className="flex flex-col gap-3 p-4">
        <p className="text-xs text-zeph-text-secondary">
          Enter a website URL. We&apos;ll capture the full page including content below the fold.
        </p>
        <input
          ref={field}
          className="rounded-lg px-3 py-2 text-sm outline-none"
          style={fieldStyle}
          placeholder="https://example.com"
          value={url}
          disabled={capturing}
          onChange={(event) => setUrl(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter') void capture();
          }}
        />
        {errorText && (
          <div className="rounded-lg px-3 py-2 text-xs" style={errorBoxStyle} role="alert">
            {errorText}
          </div>
        )}
        <div className="flex items-center gap-2">
          {capturing && (
            <span className="flex items-center gap-2 text-xs text-zeph-text-secondary" role="status">
              <span className="h-3.5 w-3.5 animate-spin rounded-full border-2 border-zeph-border border-t-zeph-accent" />
              Loading page and capturing...
            </span>
          )}
          <div className="flex-1" />
          <button
            className="rounded-lg border border-zeph-border px-3 py-1.5 text-sm disabled:opacity-40"
            disabled={capturing}
            onClick={onClose}
          >
            Cancel
          </button>
          <button
            className="px-3 py-1.5 text-sm font-semibold disabled:opacity-40"
            style={accentButtonStyle}
            disabled={capturing || !url.trim()}
            onClick={() => void capture()}
          >
            Capture
          </button>
        </div>
      </div>
    </Modal>
  );
}
