// The vault while locked: a password to set on first use, or the one to unlock it with.
import type { ReactNode } from 'react';
import { Lock } from 'lucide-react';
import { accentButtonStyle, fieldStyle } from '../../lib/theme';

export interface VaultLockProps {
  setting: boolean;
  password: string;
  confirm: string;
  errorLine: ReactNode;
  setPassword: (value: string) => void;
  setConfirm: (value: string) => void;
  unlock: () => Promise<void>;
  createPassword: () => Promise<void>;
}

export default function VaultLock({
  setting,
  password,
  confirm,
  errorLine,
  setPassword,
  setConfirm,
  unlock,
  createPassword,
}: VaultLockProps) {
  return (
    <div className="flex flex-col items-center gap-3 px-8 py-10 text-center">
      <Lock size={28} className="text-zeph-accent" />
      <h3 className="text-base font-semibold">{setting ? 'Set a Vault Password' : 'Enter Vault Password'}</h3>
      <p className="text-sm text-zeph-text-secondary">
        {setting
          ? 'This password guards this panel. The values stay plain text in .env.local, which anything running in the project can read.'
          : 'Unlock to view and manage your environment variables.'}
      </p>
      <input
        type="password"
        autoFocus
        className="w-full rounded px-3 py-1.5 text-sm outline-none"
        style={fieldStyle}
        placeholder="Password"
        value={password}
        onChange={(e) => setPassword(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !setting) void unlock();
        }}
      />
      {setting && (
        <input
          type="password"
          className="w-full rounded px-3 py-1.5 text-sm outline-none"
          style={fieldStyle}
          placeholder="Confirm password"
          value={confirm}
          onChange={(e) => setConfirm(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') void createPassword();
          }}
        />
      )}
      {errorLine}
      <button
        className="w-full px-3 py-1.5 text-sm font-semibold"
        style={accentButtonStyle}
        onClick={() => void (setting ? createPassword() : unlock())}
      >
        {setting ? 'Set Password' : 'Unlock'}
      </button>
    </div>
  );
}
