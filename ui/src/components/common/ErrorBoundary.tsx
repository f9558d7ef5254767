// Keeps a failing part of the window from taking the rest with it; "Reload" tries again. A
// dialog's boundary (given `onClose`) shows the failure in a dialog of its own that closes.
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { themeTokens } from '../../lib/theme';
import Modal from './Modal';

interface Props {
  label?: string;
  children: ReactNode;
  onClose?: () => void;
}

interface State {
  error: Error | null;
}

export default class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: Error): State {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo) {
    const prefix = this.props.label ? `[ErrorBoundary ${this.props.label}]` : '[ErrorBoundary]';
    console.error(prefix, error, info.componentStack);
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    const { label, onClose } = this.props;
    const message = (
      <div data-error-boundary={label ?? ''} className="flex h-full w-full flex-col items-center justify-center gap-3 p-6 text-center">
        <p className="text-base font-medium">Something went wrong{label ? ` in ${label}` : ''}.</p>
        <p className="max-w-lg break-words text-xs text-zeph-danger">{error.message}</p>
        <button
          className="border border-zeph-border bg-zeph-surface px-4 py-1.5 text-sm"
          style={{ borderRadius: themeTokens.radius.button }}
          onClick={() => this.setState({ error: null })}
        >
          Reload
        </button>
        {onClose && (
          <button
            className="border border-zeph-border px-4 py-1.5 text-sm"
            style={{ borderRadius: themeTokens.radius.button }}
            onClick={onClose}
          >
            Close
          </button>
        )}
      </div>
    );
    if (!onClose) return message;
    return (
      <Modal label={label} width={460} onClose={onClose}>
        {message}
      </Modal>
    );
  }
}
