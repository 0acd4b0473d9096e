// Reveze: a slimmer, taller, blue-eyed violet tovan on longer legs, with two plumed
// crest feathers and two long streamer tail feathers ending in rose-tipped rackets.
import { n, DETAIL } from './rig.mjs';

const palette = {
  outline: '#1d1230',
  body: '#9a5ce6',
  bodyLight: '#c69bff',
  bodyShade: '#6734b0',
  lid: '#9d60e8',
  belly: '#e6cdfb',
  bellyLight: '#fff4ff',
  wing: '#7440c4',
  wingLight: '#a575ec',
  wingShade: '#532a96',
  wingTip: '#d7b6ff',
  iris: '#3aa8ff',
  irisLight: '#9be0ff',
  pupil: '#10162a',
  beak: '#ffc75a',
  beakLight: '#ffe6a8',
  beakShade: '#e39a2e',
  mouth: '#6b1f3c',
  feet: '#f59aa8',
  blush: '#ff86c8',
  plume: '#ff6fc1',
};

const HEAD_R = 62;

// A plume: a thin curved shaft ending in a teardrop, base at the origin, pointing up.
function plume(len, bend, rot, tipFill) {
  return `<g transform="rotate(${rot})"><path d="M-4,4 C-6,${n(-len * 0.4)} ${n(bend * 0.4)},${n(-len * 0.8)} ${n(bend)},${-len} L${n(bend + 4)},${n(-len + 3)} C${n(bend * 0.5 + 5)},${n(-len * 0.8)} 4,${n(-len * 0.4)} 4,4 Z" fill="${palette.bodyShade}"/>
<ellipse cx="${n(bend)}" cy="${n(-len - 9)}" rx="10" ry="15" transform="rotate(${n(bend * 0.8)} ${n(bend)} ${n(-len - 9)})" fill="${tipFill}"/></g>`;
}

// A tail streamer: pointing along +x, ending in a racket.
function streamer(len, fill, tip) {
  return `<path d="M0,-8 C${n(len * 0.4)},-10 ${n(len * 0.75)},-2 ${len},8 L${len - 2},14 C${n(len * 0.75)},6 ${n(len * 0.4)},2 0,8 Z" fill="${fill}"/>
<ellipse cx="${len + 6}" cy="14" rx="18" ry="10" transform="rotate(24 ${len + 6} 14)" fill="${tip}"/>`;
}

export const reveze = {
  name: 'reveze',
  palette,
  scale: 0.88,
  shadow: 84,
  body: {
    base: 348,
    parts: (b) => `<path d="M192,200 C240,200 268,240 266,284 C264,326 232,350 192,350 C152,350 120,326 118,284 C116,240 144,200 192,200 Z" fill="url(#${b.name}-body)"/>
<path ${DETAIL} d="M192,236 C222,236 238,266 236,294 C234,322 214,338 192,338 C170,338 150,322 148,294 C146,266 162,236 192,236 Z" fill="url(#${b.name}-belly)"/>
<path ${DETAIL} d="M176,274 q6,6 12,0 M198,274 q6,6 12,0 M166,298 q6,6 12,0 M188,300 q6,6 12,0 M208,298 q6,6 12,0" fill="none" stroke="${palette.belly}" stroke-width="4" stroke-linecap="round"/>`,
  },
  head: {
    cy: 166,
    turnShift: 6,
    parts: (b) => `<circle r="${HEAD_R}" fill="url(#${b.name}-head)"/>
<path ${DETAIL} d="M-40,-32 Q-26,-50 -6,-54" fill="none" stroke="#dcc0ff" stroke-width="6" stroke-linecap="round" opacity="0.6"/>`,
  },
  crest: {
    baseY: -HEAD_R + 6,
    parts: () => `<g transform="translate(0,${-HEAD_R + 6})">${plume(36, 16, 16, palette.plume)}${plume(50, 14, -6, palette.plume)}</g>`,
  },
  blush: { dx: 42, dy: 24, rx: 11, ry: 6.5, shift: 14, opacity: 0.6 },
  eye: { dx: 26, dy: 0, r: 19, shift: 20, lash: true },
  beak: { dy: 20, w: 9, h: 20, shift: 26 },
  wing: {
    x: 62,
    y: 230,
    parts: (b) => `<path d="M10,-6 C-12,-6 -28,22 -29,58 C-30,84 -24,104 -14,118 C-10,110 -6,104 -2,102 C0,94 4,88 6,84 C12,60 16,30 14,4 Z" fill="url(#${b.name}-wing)"/>
<path ${DETAIL} d="M-18,66 Q-12,84 -10,102 M-5,60 Q0,74 1,86" fill="none" stroke="${palette.wingShade}" stroke-width="4" stroke-linecap="round"/>
<path ${DETAIL} d="M-20,22 Q-4,10 10,16" fill="none" stroke="${palette.wingTip}" stroke-width="5" stroke-linecap="round" opacity="0.8"/>`,
  },
  tail: {
    x: 236,
    y: 308,
    angle: -2,
    parts: () => `<g transform="rotate(18)">${streamer(84, palette.bodyShade, palette.plume)}</g>${streamer(104, palette.wing, palette.plume)}`,
  },
  feet: { dx: 22, top: 326, leg: 30 },
};
