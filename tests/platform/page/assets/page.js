// The shell tests' own page: it reports what it can see of the shell and keeps a log of
// channel messages that the tests read through WebDriver.
const status = document.getElementById("status");
window.testLog = [];
window.shellPresent = typeof window.__GLIMMERTON_SHELL__ === "object";
status.textContent = window.shellPresent ? "ready" : "no shell";
document.documentElement.dataset.painted = "1";
requestAnimationFrame(() => { document.title = "Glimmerton"; document.body.dataset.firstPaint = String(performance.now()); });
const handle = document.getElementById("drag-handle");
handle.addEventListener("pointerdown", () => {
  window.__GLIMMERTON_SHELL__.window.startDragging().then(
    () => window.testLog.push("drag started"),
    (message) => window.testLog.push("drag refused: " + message));
});
