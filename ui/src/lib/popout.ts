// Where a sidebar button's menu stands: beside the button, outside the sidebar's column (which
// scrolls and would cut it off), and within the window.
export interface PopoutPlace {
  left: number;
  top: number;
  maxHeight: number;
}

const MARGIN = 8;

export function besideButton(anchor: Element | null): PopoutPlace {
  const box = anchor?.getBoundingClientRect();
  const top = Math.max(MARGIN, box?.top ?? MARGIN);
  return { left: (box?.right ?? 0) + MARGIN, top, maxHeight: Math.max(120, window.innerHeight - top - MARGIN) };
}
