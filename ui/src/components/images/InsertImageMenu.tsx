// The sidebar's picture sources for the active terminal: a file, a screen clip, a whole web
// page, a stock photo or a photo the phone sent. Each ends in a path for onInsertText.
import { useEffect, useRef, useState } from 'react';
import { Briefcase, Camera, Globe, Image, ImagePlus, Search } from 'lucide-react';
import { convertFileSrc, invoke } from '../../lib/bridge';
import { besideButton, type PopoutPlace } from '../../lib/popout';
import SidebarButton from '../window/SidebarButton';
import StockPhotoSearch from './StockPhotoSearch';
import WebsiteCaptureDialog from './WebsiteCaptureDialog';

export interface InsertImageMenuProps {
  onInsertText: (text: string) => void;
  projectDir?: string;
}

export interface ReceivedFileEntry {
  name: string;
  path: string;
  size: number;
}

export const IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'tiff'];

export function formatFileSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

// Received files are named "<milliseconds>-<name the phone sent>".
export function receivedName(name: string): string {
  return name.replace(/^\d+-/, '');
}

export default function InsertImageMenu({ onInsertText, projectDir }: InsertImageMenuProps) {
  const [open, setOpen] = useState(false);
  const [filesOpen, setFilesOpen] = useState(false);
  const [place, setPlace] = useState<PopoutPlace | null>(null);
  const [stockOpen, setStockOpen] = useState(false);
  const [websiteOpen, setWebsiteOpen] = useState(false);
  const [files, setFiles] = useState<ReceivedFileEntry[]>([]);
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) {
        setOpen(false);
        setFilesOpen(false);
      }
    };
    document.addEventListener('mousedown', onPress);
    return () => document.removeEventListener('mousedown', onPress);
  }, [open]);

  const close = () => {
    setOpen(false);
    setFilesOpen(false);
  };

  const selectImage = async () => {
    close();
    try {
      const chosen = await invoke<string | null>('plugin:dialog|open', {
        options: { multiple: false, filters: [{ name: 'Images', extensions: IMAGE_EXTENSIONS }] },
      });
      if (chosen) onInsertText(chosen);
    } catch (err) {
      console.error('[InsertImageMenu] file dialog failed:', err);
    }
  };

  const screenshot = async () => {
    close();
    try {
      onInsertText(await invoke<string>('capture_screenshot'));
    } catch {
      // A cancelled clip is no error to show.
    }
  };

  const showFiles = async () => {
    setFilesOpen(true);
    try {
      setFiles(await invoke<ReceivedFileEntry[]>('list_zephfiles'));
    } catch {
      setFiles([]);
    }
  };

  const items = [
    { label: 'Select Image', icon: Image, onClick: () => void selectImage() },
    { label: 'Screenshot', icon: Camera, onClick: () => void screenshot() },
    { label: 'Get Website', icon: Globe, onClick: () => (close(), setWebsiteOpen(true)) },
    { label: 'Pexels Photos', icon: Search, onClick: () => (close(), setStockOpen(true)) },
    { label: 'ZephFiles', icon: Briefcase, onClick: () => void showFiles() },
  ];

  return (
    <div ref={root} className="relative">
      <SidebarButton
        tip="Insert Image"
        onClick={() => {
          setPlace(besideButton(root.current));
          setOpen((was) => !was);
          setFilesOpen(false);
        }}
      >
        <ImagePlus size={16} />
      </SidebarButton>
      {open && (
        <div
          data-insert-image-menu
          className="fixed z-[9100] overflow-y-auto overflow-x-hidden rounded-lg border border-zeph-border bg-zeph-background-top [box-shadow:0_12px_32px_rgba(0,0,0,0.5)] [transition:width_0.15s]"
          style={{ ...place, width: filesOpen ? 340 : 200 }}
        >
          {items.map(({ label, icon: Icon, onClick }, index) => (
            <button
              key={label}
              className={`flex w-full items-center gap-2 px-3 py-2 text-left text-sm text-zeph-text-primary hover:bg-[var(--zeph-border)] ${
                index > 0 ? 'border-t border-t-zeph-border' : ''
              } ${label === 'ZephFiles' && filesOpen ? 'bg-zeph-border' : ''}`}
              onClick={onClick}
            >
              <Icon size={14} />
              {label}
            </button>
          ))}
          {filesOpen && (
            <div data-received-files className="max-h-[360px] overflow-y-auto border-t border-t-zeph-border">
              {files.length === 0 ? (
                <p className="px-3 py-4 text-center text-xs text-zeph-text-secondary">No files received from mobile yet</p>
              ) : (
                files.map((file) => (
                  <button
                    key={file.path}
                    className="flex w-full items-center gap-3 px-3 py-2 text-left hover:bg-[var(--zeph-border)]"
                    onClick={() => {
                      onInsertText(file.path);
                      close();
                    }}
                  >
                    <img src={convertFileSrc(file.path, 'asset')} alt="" className="h-16 w-16 shrink-0 rounded object-cover" />
                    <span className="min-w-0">
                      <span className="block truncate text-sm text-zeph-text-primary">{receivedName(file.name)}</span>
                      <span className="block text-xs text-zeph-text-secondary">{formatFileSize(file.size)}</span>
                    </span>
                  </button>
                ))
              )}
            </div>
          )}
        </div>
      )}
      {websiteOpen && <WebsiteCaptureDialog onInsertText={onInsertText} onClose={() => setWebsiteOpen(false)} />}
      {stockOpen && projectDir && (
        <StockPhotoSearch projectDir={projectDir} onInsertText={onInsertText} onClose={() => setStockOpen(false)} />
      )}
    </div>
  );
}
