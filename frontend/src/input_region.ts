// Tells the shell where the page draws, so that the window takes pointer input only there and
// everything else goes to the window beneath. Elements carry `data-input-region`: "rounded"
// (their border radius cuts the corners) or "box" (the whole box, as the mascots, which must
// be pressable whatever frame is drawn).
//
// Nothing runs while nothing changes: observers note a change in size, an element coming or
// going or a class changing; the boxes are measured once in the next frame and sent only if
// they differ from the last ones sent. Each report names the viewport it was measured in, so
// the shell can tell boxes of an earlier window size from current ones.

export interface InputBox {
  x: number;
  y: number;
  width: number;
  height: number;
  radius: number;
}

/** The boxes and the viewport size they were laid out in. */
export interface InputRegion {
  width: number;
  height: number;
  boxes: InputBox[];
}

const SELECTOR = '[data-input-region]';

/** The boxes of the marked elements under `root`, in viewport pixels. */
export function inputBoxes(root: ParentNode): InputBox[] {
  const boxes: InputBox[] = [];
  for (const element of root.querySelectorAll<HTMLElement>(SELECTOR)) {
    const rect = element.getBoundingClientRect();
    if (rect.width <= 0 || rect.height <= 0) continue;
    const radius =
      element.dataset.inputRegion === 'rounded' ? parseFloat(getComputedStyle(element).borderTopLeftRadius) || 0 : 0;
    boxes.push({ x: rect.x, y: rect.y, width: rect.width, height: rect.height, radius });
  }
  return boxes;
}

/** Reports the boxes now and after every change of layout; returns the function that stops it. */
export function watchInputRegion(root: HTMLElement, report: (region: InputRegion) => unknown): () => void {
  let last = '';
  let frame = 0;
  const observed = new Set<Element>();
  const sizes = new ResizeObserver(() => schedule());

  const measure = () => {
    frame = 0;
    // Marked elements come and go; the size observer follows them.
    const now = new Set(root.querySelectorAll(SELECTOR));
    for (const element of observed) if (!now.has(element)) sizes.unobserve(element);
    for (const element of now) if (!observed.has(element)) sizes.observe(element);
    observed.clear();
    for (const element of now) observed.add(element);

    const region: InputRegion = { width: window.innerWidth, height: window.innerHeight, boxes: inputBoxes(root) };
    const text = JSON.stringify(region);
    if (text === last) return;
    last = text;
    void Promise.resolve(report(region)).catch((error) => console.error('input region:', error));
  };
  const schedule = () => {
    if (frame === 0) frame = requestAnimationFrame(measure);
  };

  const changes = new MutationObserver(schedule);
  changes.observe(root, { childList: true, subtree: true, attributes: true, attributeFilter: ['class'] });
  sizes.observe(root);
  window.addEventListener('resize', schedule);
  schedule();
  return () => {
    if (frame !== 0) cancelAnimationFrame(frame);
    changes.disconnect();
    sizes.disconnect();
    window.removeEventListener('resize', schedule);
  };
}
