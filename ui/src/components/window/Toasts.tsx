// Photos received from the phone: a toast each for 8 s; a click shows the file in the file manager.
// A photo the phone could not deliver gets a toast with the reason instead, as does read-aloud
// that could not be heard.
import { useCallback, useRef, useState } from 'react';
import { convertFileSrc, invoke } from '../../lib/bridge';

export interface Toast {
  id: number;
  filename: string;
  path: string;
  // Set for an upload that failed: why.
  failure?: string;
  // The failure's heading: what failed.
  title?: string;
}

const TOAST_MS = 8000;

export function useToasts() {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const next = useRef(1);
  const removeToast = useCallback((id: number) => setToasts((list) => list.filter((t) => t.id !== id)), []);
  const push = useCallback(
    (toast: Omit<Toast, 'id'>) => {
      const id = next.current++;
      setToasts((list) => [...list, { id, ...toast }]);
      setTimeout(() => removeToast(id), TOAST_MS);
    },
    [removeToast],
  );
  const addToast = useCallback((filename: string, path: string) => push({ filename, path }), [push]);
  const addFailure = useCallback(
    (reason: string, title = 'Photo Upload Failed') => push({ filename: '', path: '', failure: reason, title }),
    [push],
  );
  return { toasts, addToast, addFailure, removeToast };
}

function thumbnail(path: string): string | undefined {
  try {
    return convertFileSrc(path);
  } catch {
    return undefined;
  }
}

export default function Toasts({ toasts, onRemove }: { toasts: Toast[]; onRemove: (id: number) => void }) {
  // Always in the page, so that screen readers announce each toast that arrives.
  return (
    <div role="status" aria-live="polite" className="fixed bottom-6 right-6 z-[100] flex max-w-[320px] flex-col gap-2">
      {toasts.map((toast) => (
        <div
          key={toast.id}
          data-toast={toast.failure === undefined ? 'photo' : 'failure'}
          className={`flex items-start gap-1 rounded-zeph-input border bg-zeph-background-top p-3 shadow-2xl [animation:toast-in_0.3s_ease-out] ${
            toast.failure === undefined ? 'border-zeph-border' : 'border-zeph-danger'
          }`}
        >
          {toast.failure === undefined ? (
            <PhotoToast toast={toast} onRemove={onRemove} />
          ) : (
            <FailureToast title={toast.title ?? 'Photo Upload Failed'} reason={toast.failure} />
          )}
          <DismissButton onClick={() => onRemove(toast.id)} />
        </div>
      ))}
    </div>
  );
}

function FailureToast({ title, reason }: { title: string; reason: string }) {
  return (
    <span className="min-w-0 flex-1">
      <span className="block text-sm font-semibold text-zeph-danger">{title}</span>
      <span className="block break-words text-xs">{reason}</span>
    </span>
  );
}

function DismissButton({ onClick }: { onClick: () => void }) {
  return (
    <button type="button" aria-label="Dismiss" className="px-1 text-sm text-zeph-text-secondary" onClick={onClick}>
      ×
    </button>
  );
}

function PhotoToast({ toast, onRemove }: { toast: Toast; onRemove: (id: number) => void }) {
  return (
    <button
      type="button"
      className="flex min-w-0 flex-1 items-center gap-3 text-left"
      onClick={() => {
        invoke('reveal_in_file_manager', { path: toast.path }).catch((err) => console.error('[App] reveal_in_file_manager failed:', err));
        onRemove(toast.id);
      }}
    >
      <img src={thumbnail(toast.path)} alt="" className="h-10 w-10 shrink-0 rounded object-cover" />
      <span className="min-w-0 flex-1">
        <span className="block text-sm font-semibold">Photo Received</span>
        <span className="block truncate text-xs">{toast.filename}</span>
        <span className="block text-xs text-zeph-text-secondary">Click to reveal in Finder</span>
      </span>
    </button>
  );
}
