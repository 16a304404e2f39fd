// What the end-to-end scripts share to start WebKitWebDriver on loopback.
import { spawn } from "node:child_process";
import net from "node:net";

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A loopback port that was free a moment ago.
export function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer().listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Waits up to ten seconds for the driver to accept connections.
export async function waitForPort(port) {
  for (let i = 0; i < 100; ++i) {
    const open = await new Promise((resolve) => {
      const socket = net.connect(port, "127.0.0.1", () => {
        socket.end();
        resolve(true);
      });
      socket.on("error", () => resolve(false));
    });
    if (open) return;
    await sleep(100);
  }
  throw new Error("WebKitWebDriver did not start listening");
}

// The native file dialog blocks the web view's command; the typer (an XTest
// program) answers it with the path, as a person types into the dialog.
export function answerFileDialog(typer, file) {
  return new Promise((resolve, reject) => {
    const process = spawn(typer, [file], { stdio: ["ignore", "inherit", "inherit"] });
    process.on("exit", (code) => (code === 0 ? resolve() : reject(new Error(`the file dialog was not answered (${code})`))));
  });
}
