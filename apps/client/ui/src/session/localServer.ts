import { invoke, isDesktop } from '../desktop/bridge';

// Desktop mode only: asks the client to start its local server when the
// address names this PC. A failure is only logged: the request that follows
// fails on its own and is reported there.
export async function ensureLocalServer(address: string | undefined): Promise<void> {
  if (!isDesktop() || !address) return;
  try {
    await invoke('ensure_local_server', { url: address });
  } catch (error) {
    console.error('локальный сервер не поднят:', error);
  }
}
