// Signals the first paint (the frame after the first one that drew the page) to whichever
// window shows the page, after holding it for @HOLD_MS@ ms: the app's shell is asked to
// close its window; the bare window of the benchmark hears it on its own message handler.
const HOLD_MS = @HOLD_MS@;
requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => {
  const shell = window.__GLIMMERTON_SHELL__;
  if (shell) shell.window.close();
  else window.webkit.messageHandlers.bench.postMessage("painted");
}, HOLD_MS)));
