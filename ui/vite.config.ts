import { defineConfig } from "vite";
import { svelte } from "@sveltejs/vite-plugin-svelte";

// The build output is compiled into the program and served from app://localhost/.
export default defineConfig({
  plugins: [svelte()],
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  build: { outDir: "dist", emptyOutDir: true, target: "safari15", sourcemap: false },
  // The program puts a fresh nonce in place of this text in every page it
  // serves; the interface gives it to the script elements it makes itself.
  html: { cspNonce: "QUORVANE_SCRIPT_NONCE" },
  test: {
    include: ["tests/**/*.test.ts", "src/**/*.test.ts"],
    environment: "node",
    // Miniflare start-ups in hooks, and a first whole-site build in a test,
    // take far longer on a busy two-core machine than on an idle one.
    hookTimeout: 60_000,
    testTimeout: 30_000,
  },
});
