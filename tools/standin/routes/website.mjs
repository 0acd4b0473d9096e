// The public website: release document, home page and the download and help page.
const RELEASE = {
  version: '0.3.0-rc.2',
  publishedAt: '2025-01-15T12:00:00Z',
  notes: 'Release candidate of the desktop companion.',
  downloads: { macos: '/tovan/Glimmerton-Tovan-0.3.0-rc.2.dmg' },
};

export default function routes(ctx) {
  const page = (title, body) => `<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>${ctx.escapeHtml(title)}</title></head>
<body>
${body}
</body>
</html>
`;
  return [
    {
      name: 'release',
      method: 'GET',
      path: '/downloads/tovan/latest.json',
      handler: async (req, res) => ctx.sendJson(res, 200, RELEASE),
    },
    {
      name: 'website.home',
      method: 'GET',
      path: '/',
      handler: async (req, res) =>
        ctx.sendHtml(res, 200, page('Glimmerton', '<h1>Glimmerton</h1><p>Player insight for game studios.</p><p><a href="/tovan/">Get the desktop tovan</a></p>')),
    },
    {
      name: 'website.downloads',
      method: 'GET',
      path: '/tovan/',
      handler: async (req, res) =>
        ctx.sendHtml(res, 200, page('Glimmerton Desktop', `<h1>Glimmerton Desktop</h1><p>Latest version: <span id="version">${ctx.escapeHtml(RELEASE.version)}</span></p><p><a href="${ctx.escapeHtml(RELEASE.downloads.macos)}">Download for macOS</a></p>`)),
    },
  ];
}
