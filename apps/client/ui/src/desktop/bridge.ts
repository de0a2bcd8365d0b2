// The desktop window's script bridge. The native client injects one object,
// `window.__CORVANTIQUE_SHELL__`, before the page's scripts run; its
// presence is what makes the UI run in desktop mode. Its members:
//   invoke(command, args) -> Promise: one of the client's commands
//     (send, list_outputs, endpoint_info, ensure_local_server, pick_folder,
//     save_scan_errors, save_playlist, open_data_dir, shell_data_dir,
//     power_off); it resolves
//     to the command's JSON answer and rejects with the client's failure
//     string ("server.start_timeout|...").
//   setDarkWindow() -> Promise (optional): dark window decorations.
//   appVersion() -> Promise<string> (optional): the client's version.

export interface DesktopBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  setDarkWindow?: () => Promise<void>;
  appVersion?: () => Promise<string>;
}

declare global {
  interface Window {
    __CORVANTIQUE_SHELL__?: DesktopBridge;
  }
}

export function desktopBridge(): DesktopBridge | undefined {
  return typeof window !== 'undefined' ? window.__CORVANTIQUE_SHELL__ : undefined;
}

export function isDesktop(): boolean {
  return desktopBridge() !== undefined;
}

export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = desktopBridge();
  if (!bridge) return Promise.reject(new Error(`${command}: нет моста окна`));
  return bridge.invoke(command, args) as Promise<T>;
}
