// Pose tables: eight poses per action; frame n of a sheet is poses[action][n].
// Fields are those of REST in rig.mjs; anything left out keeps its resting value.
//
// Played by the page: idle 2,3,4,5 (then rests on 0); look 0,1,2,3,4,6,7; reaction
// 0,1,2,3,7. Frame 0 of every action is the resting pose, so switching sheets never jumps.
// hop, flight and stretch are complete cycles for later use.

const REST = {};

export const POSES = {
  // A breath in and out with a blink at its top.
  idle: [
    REST,
    { sy: 1.015, hy: -1 },
    { sy: 1.035, sx: 0.985, hy: -4, wl: 5, wr: 5, tail: -4, crest: -3 },
    { sy: 1.045, sx: 0.98, hy: -6, eyes: 0.4, wl: 7, wr: 7, tail: -6, crest: -4 },
    { sy: 1.03, sx: 0.985, hy: -4, eyes: 0, hrot: 3, tail: -3 },
    { sy: 1.005, sx: 1.005, hy: -1, eyes: 0.5, hrot: 2, tail: 0, crest: 2 },
    { sy: 0.985, sx: 1.015, hy: 2, hrot: -3 },
    { sy: 0.995, sx: 1.005, hy: 1, hrot: -1, eyes: 0.85 },
  ],
  // The head turns to one side, swings across to the other and comes back.
  look: [
    REST,
    { turn: 0.45, hrot: 4, lookX: 3, crest: -3 },
    { turn: 1, hrot: 9, hx: 5, lookX: 5, lookY: -2, crest: -6, tail: 4 },
    { turn: 0.15, hrot: 2, hx: 1, eyes: 0.35, crest: -2 },
    { turn: -1, hrot: -9, hx: -5, lookX: -5, lookY: -1, crest: 6, tail: -3 },
    { turn: -1, hrot: -11, hx: -5, lookX: -5, eyes: 0.5, crest: 7, tail: -3 },
    { turn: -0.45, hrot: -4, lookX: -3, crest: 3 },
    { turn: 0.05, hrot: 6, hy: -2, crest: -2 },
  ],
  // Startled: a crouch, a jump with wings flung up and beak open, and a settle.
  reaction: [
    REST,
    { sy: 0.9, sx: 1.06, hy: 5, eyeScale: 1.12, wl: 12, wr: 12, crestLift: 1.15, tail: 6 },
    { y: -18, feet: 'dangle', sy: 1.06, sx: 0.95, hy: -2, eyeScale: 1.24, beak: 1, wl: 118, wr: 118, crestLift: 1.2, crest: -4, tail: -20 },
    { y: -14, feet: 'dangle', sy: 1.04, sx: 0.98, hy: -2, eyeScale: 1.16, beak: 0.5, wl: 70, wr: 70, crestLift: 1.22, tail: -10 },
    { y: -16, feet: 'dangle', sy: 1.04, hy: -2, eyeScale: 1.2, beak: 0.8, wl: 96, wr: 96, crestLift: 1.16, crest: 3, tail: -16 },
    { y: -6, feet: 'dangle', sy: 1.02, eyeScale: 1.12, beak: 0.3, wl: 45, wr: 45, crestLift: 1.15, tail: -6 },
    { sy: 0.92, sx: 1.05, hy: 4, eyeScale: 1.08, wl: 22, wr: 22, crestLift: 1.1, tail: 8 },
    { sy: 0.97, sx: 1.02, hy: 1, eyeScale: 1.05, wl: 8, wr: 8, crestLift: 1.06, tail: 3, hrot: -3 },
  ],
  // A little hop on the spot.
  hop: [
    REST,
    { sy: 0.87, sx: 1.07, hy: 5, wl: 8, wr: 8, tail: 6 },
    { y: -16, feet: 'dangle', sy: 1.12, sx: 0.93, hy: -4, wl: 46, wr: 46, tail: -12, crestLift: 1.1 },
    { y: -40, feet: 'dangle', sy: 1.05, sx: 0.97, wl: 74, wr: 74, tail: -6 },
    { y: -48, feet: 'dangle', wl: 52, wr: 52, tail: 4, eyes: 0.2 },
    { y: -30, feet: 'dangle', sy: 1.04, wl: 84, wr: 84, tail: 8, crestLift: 1.08 },
    { sy: 0.86, sx: 1.08, hy: 6, wl: 26, wr: 26, tail: 10 },
    { sy: 0.97, sx: 1.02, hy: 1, wl: 6, wr: 6, tail: 2 },
  ],
  // Hovering with one full wing beat over the eight frames.
  flight: [
    { y: -34, feet: 'tuck', wl: 150, wr: 150, spread: 1.22, tail: -6, crestLift: 1.05 },
    { y: -36, feet: 'tuck', wl: 118, wr: 118, spread: 1.22, tail: -4 },
    { y: -40, feet: 'tuck', wl: 76, wr: 76, spread: 1.22, fold: 0.95, tail: 0 },
    { y: -45, feet: 'tuck', wl: 34, wr: 34, spread: 1.22, fold: 0.9, tail: 4, sy: 1.02 },
    { y: -47, feet: 'tuck', wl: 10, wr: 10, spread: 1.2, fold: 0.92, tail: 6, sy: 1.03, crestLift: 0.95 },
    { y: -44, feet: 'tuck', wl: 48, wr: 48, spread: 1.1, fold: 0.8, tail: 4 },
    { y: -39, feet: 'tuck', wl: 100, wr: 100, spread: 1.1, fold: 0.85, tail: 0 },
    { y: -36, feet: 'tuck', wl: 136, wr: 136, spread: 1.18, tail: -4 },
  ],
  // Stretching one wing, then both with a big yawn, then a fluff and a settle.
  stretch: [
    REST,
    { sy: 1.04, hy: -4, hrot: -5, wl: 34, eyes: 0.7 },
    { sy: 1.07, sx: 0.97, hy: -6, hrot: -9, rot: 3, wl: 128, spread: 1.18, eyes: 0.45, tail: -10 },
    { sy: 1.11, sx: 0.94, hy: -10, wl: 155, wr: 155, spread: 1.22, eyes: 0, beak: 1, crestLift: 1.25, tail: -14 },
    { sy: 1.09, sx: 0.95, hy: -8, hrot: 5, wl: 142, wr: 142, spread: 1.2, eyes: 0, beak: 0.6, crestLift: 1.2, tail: -12 },
    { sy: 1.04, hy: -4, hrot: 8, rot: -3, wl: 40, wr: 122, spread: 1.15, eyes: 0.5, tail: -4 },
    { sy: 0.95, sx: 1.04, hy: 3, rot: -4, hrot: -7, wl: 14, wr: 14, tail: 14, crest: 8 },
    { sy: 0.99, sx: 1.01, rot: 2, hrot: 4, tail: -6, crest: -4, eyes: 0.85 },
  ],
};

export const ACTIONS = ['idle', 'look', 'reaction', 'hop', 'flight', 'stretch'];

