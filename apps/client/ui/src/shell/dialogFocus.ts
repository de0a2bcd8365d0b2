// Keyboard behaviour of every dialog: focus goes in when it opens, Tab and
// Shift+Tab stay inside, Escape closes it, and focus goes back to where it
// was when it closes. Only the dialog opened last answers the keys.

import { useEffect, useRef, type RefObject } from 'react';

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

export function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => !el.closest('[hidden], [inert]') && (typeof el.checkVisibility !== 'function' || el.checkVisibility()),
  );
}

const open: RefObject<HTMLElement | null>[] = [];

export function useDialogFocus(panel: RefObject<HTMLElement | null>, onClose: () => void, initial?: RefObject<HTMLElement | null>): void {
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEffect(() => {
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    open.push(panel);
    const root = panel.current;
    if (root) {
      const first = initial?.current ?? focusables(root)[0];
      if (first) first.focus();
      else {
        if (!root.hasAttribute('tabindex')) root.tabIndex = -1;
        root.focus();
      }
    }
    const key = (e: KeyboardEvent) => {
      if (open[open.length - 1] !== panel) return;
      const box = panel.current;
      if (!box) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopImmediatePropagation();
        closeRef.current();
        return;
      }
      if (e.key !== 'Tab') return;
      const list = focusables(box);
      if (list.length === 0) {
        e.preventDefault();
        box.focus();
        return;
      }
      const at = list.indexOf(document.activeElement as HTMLElement);
      const inside = box.contains(document.activeElement);
      if (e.shiftKey && (at <= 0 || !inside)) {
        e.preventDefault();
        list[list.length - 1].focus();
      } else if (!e.shiftKey && (at === list.length - 1 || !inside)) {
        e.preventDefault();
        list[0].focus();
      }
    };
    // Capture: the dialog answers before any page-wide key of the shell.
    window.addEventListener('keydown', key, true);
    return () => {
      window.removeEventListener('keydown', key, true);
      const at = open.indexOf(panel);
      if (at >= 0) open.splice(at, 1);
      if (opener?.isConnected) opener.focus();
    };
    // The panel and the first control are read once, when the dialog opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}
