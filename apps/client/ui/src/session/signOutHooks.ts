// Work that a local sign-out must do in modules the session does not know:
// the cover cache releases its images, the radio player stops. Each module
// registers its cleanup once; the session runs them in registration order.

type Cleanup = () => void;
const cleanups: { covers: Set<Cleanup>; radio: Set<Cleanup> } = { covers: new Set(), radio: new Set() };

export function onSignOut(kind: keyof typeof cleanups, cleanup: Cleanup): () => void {
  cleanups[kind].add(cleanup);
  return () => {
    cleanups[kind].delete(cleanup);
  };
}

export function runSignOut(kind: keyof typeof cleanups): void {
  for (const cleanup of [...cleanups[kind]]) {
    try {
      cleanup();
    } catch (error) {
      console.error('очистка при выходе не удалась:', error);
    }
  }
}
