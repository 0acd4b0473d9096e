// The app icon: Redivo's head and shoulders on a rounded dark tile with an amber rim,
// drawn at 1024 units and rasterised to every size.
import { frame, gradients, styleSheet } from './rig.mjs';

export function iconSvg(bird) {
  // The window around Redivo's head inside his 384-unit frame.
  const view = { x: 62, y: 58, size: 260 };
  return `<svg xmlns="http://www.w3.org/2000/svg" width="1024" height="1024" viewBox="0 0 1024 1024">
<style>${styleSheet(bird.palette.outline)}</style>
<defs>${gradients(bird)}
<linearGradient id="tile" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#1d2030"/><stop offset="1" stop-color="#0b0b0f"/></linearGradient>
<radialGradient id="glow" cx="0.5" cy="0.42" r="0.5"><stop offset="0" stop-color="#ffb454" stop-opacity="0.32"/><stop offset="1" stop-color="#ffb454" stop-opacity="0"/></radialGradient>
<clipPath id="inside"><rect x="64" y="64" width="896" height="896" rx="200"/></clipPath>
</defs>
<rect x="64" y="64" width="896" height="896" rx="200" fill="url(#tile)"/>
<g clip-path="url(#inside)">
<circle cx="512" cy="470" r="400" fill="url(#glow)"/>
<svg x="64" y="100" width="896" height="896" viewBox="${view.x} ${view.y} ${view.size} ${view.size}">${frame(bird, { hrot: -6, lookY: -1 })}</svg>
</g>
<rect x="82" y="82" width="860" height="860" rx="184" fill="none" stroke="#ffb454" stroke-width="36"/>
</svg>
`;
}
