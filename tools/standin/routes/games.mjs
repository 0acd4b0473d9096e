// The games an analyst key may ask about.
import { acceptsAnalystKey } from './signin.mjs';

const SAMPLE_GAMES = [
  { gameId: 'star-harbor', name: 'Star Harbor', environment: 'production' },
  { gameId: 'moss_and_mortar', name: 'Moss & Mortar', environment: 'staging' },
  { gameId: 'tidal-run-2', name: 'Tidal Run 2', environment: '' },
];

// state.games: the list served; tests may replace it, or answer otherwise with a scenario.
export function init(state) {
  state.games = SAMPLE_GAMES.map((game) => ({ ...game }));
}

export default function routes(ctx) {
  return [
    {
      name: 'games',
      method: 'GET',
      path: '/api/v1/desktop/games',
      handler: async (req, res) => {
        if (!acceptsAnalystKey(ctx.state, ctx.bearer(req))) return ctx.sendJson(res, 401, { error: 'Invalid analyst key' });
        await ctx.sendJson(res, 200, { games: ctx.state.games });
      },
    },
  ];
}
