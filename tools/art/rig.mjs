// Poses a bird's vector parts into one 384x384 frame of SVG.
//
// A bird (see redivo.mjs, reveze.mjs) is a palette plus part geometry; a pose (poses.mjs)
// moves the parts. The silhouette (tail, feet, body, head, crest) is drawn twice: once
// thickened in the outline colour, once filled, so it gets one clean outer line; wings,
// eyes and beak carry their own lines because they sit in front of the body.

export const FRAME = 384;
export const GROUND = 368; // y where the feet touch the ground in the birds' drawings
// The ground sits this far above the frame's bottom edge, leaving room for long tails.
const GROUND_MARGIN = 10;
export const CX = FRAME / 2;

const REST = {
  x: 0, y: 0, rot: 0, sx: 1, sy: 1, // whole bird: offset (y < 0 lifts), lean, body squash
  hx: 0, hy: 0, hrot: 0, turn: 0, // head offset and tilt; turn -1 (bird's left) .. 1 (right)
  eyes: 1, eyeScale: 1, lookX: 0, lookY: 0, // lid opening 0..1, pupil offset
  beak: 0, // 0 closed .. 1 wide open
  wl: 0, wr: 0, spread: 1, fold: 1, // wing angles in degrees (raised outward), length scales
  tail: 0, crest: 0, crestLift: 1,
  feet: 'ground', // 'ground' | 'dangle' | 'tuck'
};

const RAISED = 100; // degrees

export const n = (v) => (Math.round(v * 100) / 100).toString();

// Shapes inside the silhouette marked as detail are left out of the outline pass.
export const DETAIL = 'class="d"';

export function styleSheet(outline) {
  return `.ol path,.ol ellipse,.ol circle,.ol rect{fill:${outline};stroke:${outline};stroke-width:11;stroke-linejoin:round;stroke-linecap:round}.ol .d{display:none}`;
}

function outlined(group) {
  return `<g class="ol">${group}</g>${group}`;
}

export function gradients(bird) {
  const p = bird.palette;
  const id = bird.name;
  return `
<radialGradient id="${id}-body" cx="0.36" cy="0.3" r="0.8">
  <stop offset="0" stop-color="${p.bodyLight}"/><stop offset="0.55" stop-color="${p.body}"/><stop offset="1" stop-color="${p.bodyShade}"/>
</radialGradient>
<radialGradient id="${id}-head" cx="0.38" cy="0.3" r="0.78">
  <stop offset="0" stop-color="${p.bodyLight}"/><stop offset="0.6" stop-color="${p.body}"/><stop offset="1" stop-color="${p.bodyShade}"/>
</radialGradient>
<linearGradient id="${id}-wing" x1="0" y1="0" x2="0" y2="1">
  <stop offset="0" stop-color="${p.wingLight}"/><stop offset="1" stop-color="${p.wing}"/>
</linearGradient>
<linearGradient id="${id}-belly" x1="0" y1="0" x2="0" y2="1">
  <stop offset="0" stop-color="${p.bellyLight}"/><stop offset="1" stop-color="${p.belly}"/>
</linearGradient>
<radialGradient id="${id}-shadow" cx="0.5" cy="0.5" r="0.5">
  <stop offset="0" stop-color="#000" stop-opacity="0.34"/><stop offset="1" stop-color="#000" stop-opacity="0"/>
</radialGradient>`;
}

function eye(bird, pose, side) {
  const p = bird.palette;
  const e = bird.eye;
  // The eye on the side the head turns towards is seen at an angle: it moves less and
  // narrows, so it stays inside the head's outline.
  const towards = Math.max(0, side * pose.turn);
  const x = side * e.dx + pose.turn * e.shift * (towards > 0 ? 0.5 : 1.15);
  const sx = (1 - towards * 0.35) * pose.eyeScale;
  const sy = pose.eyeScale;
  const r = e.r;
  const lashes = e.lash
    ? `<path d="M${n(side * r * 0.55)},${n(-r * 0.82)} q${n(side * r * 0.45)},${n(-r * 0.15)} ${n(side * r * 0.6)},${n(-r * 0.6)}" fill="none" stroke="${p.outline}" stroke-width="5" stroke-linecap="round"/>`
    : '';
  if (pose.eyes <= 0.12) {
    return `<g transform="translate(${n(x)},${n(e.dy)}) scale(${n(sx)},${n(sy)})"><path d="M${n(-r)},${n(-r * 0.05)} Q0,${n(r * 0.55)} ${n(r)},${n(-r * 0.05)}" fill="none" stroke="${p.outline}" stroke-width="6" stroke-linecap="round"/>${lashes}</g>`;
  }
  const open = pose.eyes;
  const px = pose.lookX + pose.turn * 4;
  const py = pose.lookY;
  const pupil = pose.eyeScale > 1.1 ? 0.34 : 0.46; // a startled bird's pupils shrink
  const ball = `<circle r="${n(r)}" fill="#fff" stroke="${p.outline}" stroke-width="4"/>
<circle cx="${n(px)}" cy="${n(py)}" r="${n(r * 0.76)}" fill="${p.iris}"/>
<circle cx="${n(px)}" cy="${n(py + r * 0.18)}" r="${n(r * 0.5)}" fill="${p.irisLight}" opacity="0.55"/>
<circle cx="${n(px)}" cy="${n(py)}" r="${n(r * pupil)}" fill="${p.pupil}"/>
<circle cx="${n(px - r * 0.3)}" cy="${n(py - r * 0.34)}" r="${n(r * 0.26)}" fill="#fff"/>
<circle cx="${n(px + r * 0.3)}" cy="${n(py + r * 0.3)}" r="${n(r * 0.11)}" fill="#fff"/>`;
  if (open >= 0.99) {
    return `<g transform="translate(${n(x)},${n(e.dy)}) scale(${n(sx)},${n(sy)})">${ball}${lashes}</g>`;
  }
  // A lowered lid: the head's colour covers the top of the eye, with the lid's edge line.
  const lidY = -r + 2 * r * (1 - open);
  const lid = `<path d="M${n(-r - 3)},${n(-r - 3)} H${n(r + 3)} V${n(lidY)} Q0,${n(lidY + r * 0.22)} ${n(-r - 3)},${n(lidY)} Z" fill="${p.lid}"/>
<path d="M${n(-r * 0.98)},${n(lidY)} Q0,${n(lidY + r * 0.22)} ${n(r * 0.98)},${n(lidY)}" fill="none" stroke="${p.outline}" stroke-width="5" stroke-linecap="round"/>`;
  const clipId = `${bird.name}-eye-${eye.counter++}`;
  const rim = `<circle r="${n(r)}" fill="none" stroke="${p.outline}" stroke-width="4"/>`;
  return `<g transform="translate(${n(x)},${n(e.dy)}) scale(${n(sx)},${n(sy)})"><clipPath id="${clipId}"><circle r="${n(r)}"/></clipPath>${ball}<g clip-path="url(#${clipId})">${lid}</g>${rim}${lashes}</g>`;
}
eye.counter = 0;

function blush(bird, pose) {
  const c = bird.blush;
  return [-1, 1]
    .map((side) => {
      const towards = Math.max(0, side * pose.turn);
      const x = side * c.dx + pose.turn * c.shift * (towards > 0 ? 0.25 : 1.1);
      const rx = c.rx * (1 - towards * 0.45);
      return `<ellipse cx="${n(x)}" cy="${c.dy}" rx="${n(rx)}" ry="${c.ry}" fill="${bird.palette.blush}" opacity="${c.opacity}"/>`;
    })
    .join('');
}

function beak(bird, pose) {
  const p = bird.palette;
  const b = bird.beak;
  const x = pose.turn * b.shift;
  const rot = -pose.turn * 28;
  const w = b.w;
  const h = b.h;
  const drop = pose.beak * h * 0.7;
  const upper = `<path d="M${n(-w)},0 Q0,${n(-h * 0.35)} ${n(w)},0 Q${n(w * 0.35)},${n(h * 0.5)} 0,${n(h)} Q${n(-w * 0.35)},${n(h * 0.5)} ${n(-w)},0 Z" fill="${p.beak}" stroke="${p.outline}" stroke-width="4" stroke-linejoin="round"/>
<path d="M${n(-w * 0.55)},${n(h * 0.05)} Q0,${n(-h * 0.18)} ${n(w * 0.45)},${n(h * 0.02)}" fill="none" stroke="${p.beakLight}" stroke-width="3" stroke-linecap="round"/>`;
  let lower = '';
  if (pose.beak > 0) {
    lower = `<path d="M${n(-w * 0.8)},${n(h * 0.25)} Q0,${n(h * 0.25 + drop * 1.5 + h * 0.3)} ${n(w * 0.8)},${n(h * 0.25)} Z" fill="${p.mouth}" stroke="${p.outline}" stroke-width="4" stroke-linejoin="round"/>
<path d="M${n(-w * 0.7)},${n(h * 0.3 + drop)} Q0,${n(h * 0.3 + drop - 4)} ${n(w * 0.7)},${n(h * 0.3 + drop)} Q${n(w * 0.2)},${n(h * 0.75 + drop)} 0,${n(h * 0.85 + drop)} Q${n(-w * 0.2)},${n(h * 0.75 + drop)} ${n(-w * 0.7)},${n(h * 0.3 + drop)} Z" fill="${p.beakShade}" stroke="${p.outline}" stroke-width="4" stroke-linejoin="round"/>`;
  }
  return `<g transform="translate(${n(x)},${n(b.dy)}) rotate(${n(rot)})">${lower}${upper}</g>`;
}

function wing(bird, pose, side) {
  const w = bird.wing;
  const angle = side < 0 ? pose.wl : pose.wr;
  const { shoulderX, shoulderY } = bodyAnchors(bird, pose);
  const x = CX + side * shoulderX;
  const flip = side < 0 ? '' : ' scale(-1,1)';
  const len = pose.fold * (1 + (pose.spread - 1) * Math.min(1, angle / 90));
  const parts = w.parts(bird);
  const g = `<g transform="translate(${n(x)},${n(shoulderY)})${flip} rotate(${n(angle)}) scale(1,${n(len)})">${parts}</g>`;
  return outlined(g);
}

// Where the body's squash moves the shoulders and the neck.
function bodyAnchors(bird, pose) {
  const base = bird.body.base;
  return {
    shoulderX: bird.wing.x * pose.sx,
    shoulderY: base - (base - bird.wing.y) * pose.sy,
    headY: base - (base - bird.head.cy) * pose.sy,
  };
}

function feet(bird, pose) {
  const p = bird.palette;
  const f = bird.feet;
  let out = '';
  for (const side of [-1, 1]) {
    const x = CX + side * f.dx;
    if (pose.feet === 'tuck') {
      out += `<g transform="translate(${n(x)},${n(f.top + 8)}) rotate(${side * 18})"><rect x="-4" y="0" width="8" height="${n(f.leg * 0.5)}" rx="4" fill="${p.feet}"/><ellipse cx="0" cy="${n(f.leg * 0.5 + 2)}" rx="11" ry="6" fill="${p.feet}"/></g>`;
      continue;
    }
    const dangle = pose.feet === 'dangle';
    const toeY = GROUND - 4 + (dangle ? 4 : 0);
    const spread = dangle ? 0.6 : 1;
    out += `<g transform="translate(${n(x)},0)"><rect x="-4" y="${n(f.top)}" width="8" height="${n(toeY - f.top)}" rx="4" fill="${p.feet}"/>
<ellipse cx="${n(-11 * spread)}" cy="${n(toeY)}" rx="9" ry="5" fill="${p.feet}" transform="rotate(${n(-12 * spread)} ${n(-11 * spread)} ${n(toeY)})"/>
<ellipse cx="${n(11 * spread)}" cy="${n(toeY)}" rx="9" ry="5" fill="${p.feet}" transform="rotate(${n(12 * spread)} ${n(11 * spread)} ${n(toeY)})"/>
<ellipse cx="0" cy="${n(toeY + 1)}" rx="8" ry="5.5" fill="${p.feet}"/></g>`;
  }
  return out;
}

export function frame(bird, partial) {
  const pose = { ...REST, ...partial };
  const b = bird.body;
  const { headY } = bodyAnchors(bird, pose);
  const hx = CX + pose.hx + pose.turn * bird.head.turnShift;
  const hy = headY + pose.hy;
  const squash = `translate(${CX},${b.base}) scale(${n(pose.sx)},${n(pose.sy)}) translate(${-CX},${-b.base})`;
  const headT = `translate(${n(hx)},${n(hy)}) rotate(${n(pose.hrot)})`;
  const crestT = `rotate(${n(pose.crest - pose.turn * 10)} 0 ${n(bird.crest.baseY)}) translate(0,${n(bird.crest.baseY)}) scale(1,${n(pose.crestLift)}) translate(0,${n(-bird.crest.baseY)})`;
  const tailT = `translate(${n(bird.tail.x)},${n(bird.tail.y)}) rotate(${n(bird.tail.angle + pose.tail)})`;

  const silhouette = `${feet(bird, pose)}
<g transform="${tailT}">${bird.tail.parts(bird)}</g>
<g transform="${squash}">${b.parts(bird)}</g>
<g transform="${headT}"><g transform="${crestT}">${bird.crest.parts(bird)}</g>${bird.head.parts(bird)}</g>`;

  const face = `<g transform="${headT}">${blush(bird, pose)}${eye(bird, pose, -1)}${eye(bird, pose, 1)}${beak(bird, pose)}</g>`;

  // The shadow stays on the ground and shrinks as the bird rises.
  const lift = Math.max(0, -pose.y);
  const shadowR = bird.shadow * (1 - Math.min(0.5, lift / 120));
  const shadow = `<ellipse cx="${n(CX + pose.x)}" cy="${GROUND - 2}" rx="${n(shadowR)}" ry="${n(shadowR * 0.14)}" fill="url(#${bird.name}-shadow)"/>`;

  const whole = `translate(${n(pose.x)},${n(pose.y)}) rotate(${n(pose.rot)} ${CX} ${GROUND}) translate(${CX},${GROUND}) scale(${bird.scale}) translate(${-CX},${-GROUND})`;
  // A wing raised above the shoulder goes behind the head, otherwise it would hide the face.
  const behind = (angle) => angle > RAISED;
  const wings = (back) =>
    [[-1, pose.wl], [1, pose.wr]].filter(([, a]) => behind(a) === back).map(([side]) => wing(bird, pose, side)).join('');
  return `<g transform="translate(0,${-GROUND_MARGIN})">${shadow}<g transform="${whole}">${wings(true)}${outlined(silhouette)}${wings(false)}${face}</g></g>`;
}
