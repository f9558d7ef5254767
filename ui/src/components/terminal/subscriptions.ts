// A view's event subscriptions, made one after the other.
import { listen, type UnlistenFn } from '../../lib/bridge';

export type Subscription = [event: string, handler: (payload: unknown) => void];

export function dropUnlisten(unlisten: UnlistenFn): Promise<void> {
  return unlisten().catch((err) => console.error('[Terminal] unlisten failed:', err));
}

// Subscribes to each in turn, each awaited, into `unlistens`. Once `gone()`, a subscription
// that resolves is removed at once and the rest are not made; gives false then. A failure to
// listen is logged and leaves the view without the remaining events.
export async function subscribeInOrder(subscriptions: Subscription[], gone: () => boolean, unlistens: UnlistenFn[]): Promise<boolean> {
  try {
    for (const [event, handler] of subscriptions) {
      const unlisten = await listen(event, (e) => handler(e.payload));
      if (gone()) {
        void dropUnlisten(unlisten);
        return false;
      }
      unlistens.push(unlisten);
    }
  } catch (err) {
    console.error('[Terminal] listen failed:', err);
  }
  return !gone();
}
