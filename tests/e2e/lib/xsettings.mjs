// Desktop settings served over XSETTINGS by Debian's xsettingsd, as a desktop's settings daemon
// serves them: GTK reads them at start and follows their changes.
import fs from 'node:fs';
import path from 'node:path';
import { startProcess, waitFor, composeEnv } from './process.mjs';

// `settings`: {name: value} (a number, or a string that is quoted), e.g. {'Net/ThemeName':
// 'HighContrast'}; written to a file in `dir`. Resolves once xsettingsd serves them.
export async function startXsettings(env, dir, settings) {
  const config = path.join(dir, 'xsettingsd.conf');
  const log = path.join(dir, 'xsettingsd.log');
  fs.writeFileSync(config, Object.entries(settings)
    .map(([name, value]) => `${name} ${typeof value === 'number' ? value : JSON.stringify(String(value))}\n`).join(''));
  const daemon = startProcess('xsettingsd', ['-c', config], { env: composeEnv(env), log });
  try {
    await waitFor(() => {
      if (!daemon.running) throw Object.assign(new Error(`xsettingsd exited: ${daemon.logTail()}`), { fatal: true });
      return fs.existsSync(log) && fs.readFileSync(log, 'utf8').includes('Created window');
    }, { timeout: 10000, interval: 50, message: 'xsettingsd to serve its settings' });
  } catch (error) {
    await daemon.stop();
    throw error;
  }
  return { stop: () => daemon.stop() };
}
