// Whether the keyboard is still where it was (`before`), on nothing, or in the terminal's own
// element: only then may a terminal take it, so that it never takes the keyboard from where the
// user moved it meanwhile (the next tab, a field of a panel).
export function keyboardStayed(before: Element | null, element: Element | null | undefined): boolean {
  const now = document.activeElement;
  return now === before || now === document.body || !!element?.contains(now);
}
