// Redivo: a round, chubby, amber-eyed indigo tovan with a short spiky tuft and a fan tail.
import { n, DETAIL } from './rig.mjs';

const palette = {
  outline: '#171433',
  body: '#4e52d4',
  bodyLight: '#7d86f5',
  bodyShade: '#2f2f96',
  lid: '#5256d8',
  belly: '#b8bdf6',
  bellyLight: '#eef0ff',
  wing: '#3537a6',
  wingLight: '#5a5fd6',
  wingShade: '#25267a',
  wingTip: '#8f97ff',
  iris: '#ffa81f',
  irisLight: '#ffd36b',
  pupil: '#1a1220',
  beak: '#ff9440',
  beakLight: '#ffc58a',
  beakShade: '#d8642a',
  mouth: '#6b1f2c',
  feet: '#ff9a52',
  blush: '#ff7aa8',
  crestTip: '#ffb454',
};

const HEAD_R = 72;

// A feather of the tuft: base at the origin, pointing up.
function tuftFeather(len, rot, fill) {
  return `<path transform="rotate(${rot})" d="M-11,6 C-14,-14 -8,${n(-len * 0.7)} 2,${-len} C6,${n(-len * 0.66)} 13,-16 11,6 Z" fill="${fill}"/>`;
}

export const redivo = {
  name: 'redivo',
  palette,
  scale: 0.96,
  shadow: 96,
  body: {
    base: 356,
    parts: (b) => `<ellipse cx="192" cy="284" rx="94" ry="74" fill="url(#${b.name}-body)"/>
<ellipse ${DETAIL} cx="192" cy="300" rx="64" ry="50" fill="url(#${b.name}-belly)"/>
<path ${DETAIL} d="M160,290 q6,6 12,0 M186,306 q6,6 12,0 M212,290 q6,6 12,0 M172,324 q6,6 12,0 M200,326 q6,6 12,0" fill="none" stroke="${palette.belly}" stroke-width="4" stroke-linecap="round" opacity="0.9"/>`,
  },
  head: {
    cy: 184,
    turnShift: 5,
    parts: (b) => `<circle r="${HEAD_R}" fill="url(#${b.name}-head)"/>
<path ${DETAIL} d="M-46,-40 Q-30,-58 -8,-62" fill="none" stroke="#a9b0ff" stroke-width="7" stroke-linecap="round" opacity="0.55"/>`,
  },
  crest: {
    baseY: -HEAD_R + 8,
    parts: () => `<g transform="translate(0,${-HEAD_R + 8})">
${tuftFeather(46, -36, palette.bodyShade)}${tuftFeather(62, -10, palette.body)}${tuftFeather(44, 22, palette.bodyShade)}
<path ${DETAIL} d="M-4,-38 Q-2,-50 1,-57" fill="none" stroke="${palette.crestTip}" stroke-width="6" stroke-linecap="round"/></g>`,
  },
  blush: { dx: 48, dy: 28, rx: 13, ry: 7.5, shift: 16, opacity: 0.55 },
  eye: { dx: 31, dy: 2, r: 21, shift: 22, lash: false },
  beak: { dy: 24, w: 13, h: 19, shift: 30 },
  wing: {
    x: 74,
    y: 238,
    parts: (b) => `<path d="M12,-6 C-14,-8 -34,18 -36,52 C-37,74 -30,92 -20,102 C-16,94 -12,92 -7,92 C-6,84 -1,80 4,78 C12,58 18,30 16,4 Z" fill="url(#${b.name}-wing)"/>
<path ${DETAIL} d="M-22,60 Q-14,74 -12,88 M-8,56 Q-2,68 -1,80" fill="none" stroke="${palette.wingShade}" stroke-width="4" stroke-linecap="round"/>
<path ${DETAIL} d="M-24,22 Q-6,10 10,16" fill="none" stroke="${palette.wingTip}" stroke-width="5" stroke-linecap="round" opacity="0.8"/>`,
  },
  tail: {
    x: 250,
    y: 318,
    angle: 20,
    parts: (b) => `<path d="M0,-18 C28,-32 66,-36 88,-24 C80,-14 80,-8 92,0 C80,8 80,16 86,26 C60,32 28,26 0,16 Z" fill="${palette.bodyShade}"/>
<path ${DETAIL} d="M20,-4 L76,-10 M20,6 L76,14" stroke="${palette.wing}" stroke-width="4" stroke-linecap="round"/>`,
  },
  feet: { dx: 27, top: 340, leg: 22 },
};
