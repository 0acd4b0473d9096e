// Browser device sign-in: the desktop starts a sign-in (new analyst key + short code), the
// user approves the code on the dashboard page, and from then on the key is accepted.
import { randomBytes } from 'node:crypto';

export const ANALYST_KEY_PREFIX = 'gl_tovan_';

// state.signins: analyst key -> { code, status: "pending" | "active" | "revoked" }
export function init(state) {
  state.signins = {};
}

// Whether an analyst key may call the API: an approved sign-in's key, or in demo mode any
// key with the analyst prefix. Other route modules use this for their Bearer checks.
export function acceptsAnalystKey(state, token) {
  if (typeof token !== 'string') return false;
  if (state.signins[token]?.status === 'active') return true;
  return state.demo === true && token.startsWith(ANALYST_KEY_PREFIX) && token.length > ANALYST_KEY_PREFIX.length;
}

function newCode() {
  const hex = randomBytes(4).toString('hex').toUpperCase();
  return `${hex.slice(0, 4)}-${hex.slice(4)}`;
}

function findByCode(state, code) {
  return Object.values(state.signins).find((signin) => signin.code === code) ?? null;
}

function page(ctx, title, body) {
  return `<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>${ctx.escapeHtml(title)} · Glimmerton</title></head>
<body>
<main>
${body}
</main>
</body>
</html>
`;
}

function approvalPage(ctx, code) {
  const known = findByCode(ctx.state, code);
  const status = known ? known.status : 'unknown';
  const e = ctx.escapeHtml;
  return page(ctx, 'Approve desktop sign-in', `<h1>Connect Glimmerton Desktop</h1>
<p>Check that this code matches the one your tovan shows, then approve.</p>
<p id="code" class="code">${e(code)}</p>
<p id="status">${e(status)}</p>
<form method="post" action="/settings/desktop/approve">
<input type="hidden" name="code" value="${e(code)}">
<button type="submit" id="approve">Approve</button>
</form>`);
}

function managePage(ctx) {
  const e = ctx.escapeHtml;
  const rows = Object.values(ctx.state.signins)
    .map((signin) => `<li><span class="code">${e(signin.code)}</span> <span class="status">${e(signin.status)}</span>${
      signin.status === 'revoked' ? '' : ` <form method="post" action="/settings/desktop/revoke"><input type="hidden" name="code" value="${e(signin.code)}"><button type="submit">Revoke</button></form>`
    }</li>`)
    .join('\n');
  return page(ctx, 'Desktop access', `<h1>Manage desktop access</h1>
<ul id="signins">
${rows || '<li>No desktop sign-ins yet.</li>'}
</ul>`);
}

// The code from a form post (application/x-www-form-urlencoded) or a JSON body.
async function postedCode(ctx, req) {
  const text = await ctx.readBody(req, 16 * 1024);
  if ((req.headers['content-type'] ?? '').startsWith('application/json')) {
    try {
      const value = JSON.parse(text);
      return typeof value?.code === 'string' ? value.code : null;
    } catch {
      return null;
    }
  }
  return new URLSearchParams(text).get('code');
}

export default function routes(ctx) {
  const { state } = ctx;
  return [
    {
      name: 'device.start',
      method: 'POST',
      path: '/api/v1/desktop/device',
      handler: async (req, res) => {
        await ctx.readBody(req, 64 * 1024);
        const token = ANALYST_KEY_PREFIX + randomBytes(24).toString('hex');
        const code = newCode();
        state.signins[token] = { code, status: 'pending' };
        await ctx.sendJson(res, 200, { token, code, expiresIn: 600 });
      },
    },
    {
      name: 'device.status',
      method: 'GET',
      path: '/api/v1/desktop/device',
      handler: async (req, res) => {
        const signin = state.signins[ctx.bearer(req)];
        if (!signin || signin.status === 'revoked') return ctx.sendJson(res, 401, { error: 'Unknown desktop key' });
        await ctx.sendJson(res, 200, { status: signin.status });
      },
    },
    {
      name: 'desktop.settings',
      method: 'GET',
      path: '/settings/desktop',
      handler: async (req, res) => {
        const code = req.query.get('code');
        await ctx.sendHtml(res, 200, code === null ? managePage(ctx) : approvalPage(ctx, code));
      },
    },
    {
      name: 'desktop.approve',
      method: 'POST',
      path: '/settings/desktop/approve',
      handler: async (req, res) => {
        const signin = findByCode(state, await postedCode(ctx, req));
        if (!signin || signin.status === 'revoked') {
          return ctx.sendHtml(res, 404, page(ctx, 'Unknown code', '<h1>Unknown or expired code</h1><p>Start the connection again from your tovan.</p>'));
        }
        signin.status = 'active';
        await ctx.sendHtml(res, 200, page(ctx, 'Approved', '<h1 id="approved">Approved</h1><p>You can go back to your tovan now.</p>'));
      },
    },
    {
      name: 'desktop.revoke',
      method: 'POST',
      path: '/settings/desktop/revoke',
      handler: async (req, res) => {
        const signin = findByCode(state, await postedCode(ctx, req));
        if (signin) signin.status = 'revoked';
        await ctx.sendHtml(res, signin ? 200 : 404, managePage(ctx));
      },
    },
    {
      // Approves a code without a browser: {"code": "..."}.
      name: 'control.approve',
      method: 'POST',
      path: '/__control/approve',
      handler: async (req, res) => {
        const body = await ctx.readJson(req);
        const signin = typeof body?.code === 'string' ? findByCode(state, body.code) : null;
        if (!signin) return ctx.sendJson(res, 404, { error: 'Unknown code' });
        signin.status = 'active';
        await ctx.sendJson(res, 200, { approved: body.code });
      },
    },
  ];
}
