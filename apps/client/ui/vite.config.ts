import { defineConfig } from 'vitest/config';

// No React plugin: esbuild turns JSX into the automatic runtime on its own.
export default defineConfig({
  esbuild: { jsx: 'automatic' },
  base: '/',
  build: {
    outDir: process.env.CORVANTIQUE_UI_OUT ?? 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    // The desktop client embeds every file of the build; the images are
    // never inlined, and one stylesheet holds every page's rules. Each page
    // and each language but English is a script of its own.
    assetsInlineLimit: 0,
    cssCodeSplit: false,
  },
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  test: {
    environment: 'jsdom',
    globals: true,
    include: ['src/**/*.test.{ts,tsx}', 'eslint-rules/**/*.test.js'],
    setupFiles: ['src/test/setup.ts'],
    restoreMocks: true,
    // The suite shares the machine with the native tests under ctest -j.
    testTimeout: 30000,
  },
});
