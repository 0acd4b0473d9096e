// Desktop settings served over XSETTINGS by Debian's xsettingsd, as a desktop's settings daemon
// serves them: GTK reads them at start and follows their changes.
import fs from 'node:fs';
import path from 'node:path';
import { startProcess, waitFor, composeEnv } from './process.mjs';

// `settings`: {name: value} (a number, or a string that is quoted), e.g. {'Net/ThemeName':
// 'HighContrast'} or {'Xft/DPI': 147456}; written to a file in `dir`. Resolves once xsettingsd
// serves them; set() changes some while it runs (a SIGHUP reloads the file, and the daemon
// announces the change to every client).
export async function startXsettings(env, dir, settings) {
  const config = path.join(dir, 'xsettingsd.conf');
  const log = path.join(dir, 'xsettingsd.log');
  let current = { ...settings };
  const write = () => fs.writeFileSync(config, Object.entries(current)
    .map(([name, value]) => `${name} ${typeof value === 'number' ? value : JSON.stringify(String(value))}\n`).join(''));
  const logText = () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : '');
  const loads = () => logText().match(/Loaded \d+ setting/g)?.length ?? 0;
  write();
  const daemon = startProcess('xsettingsd', ['-c', config], { env: composeEnv(env), log });
  try {
    await waitFor(() => {
      if (!daemon.running) throw Object.assign(new Error(`xsettingsd exited: ${daemon.logTail()}`), { fatal: true });
      return logText().includes('Took ownership of selection');
    }, { timeout: 10000, interval: 50, message: 'xsettingsd to serve its settings' });
  } catch (error) {
    await daemon.stop();
    throw error;
  }
  return {
    async set(changes) {
      current = { ...current, ...changes };
      write();
      const before = loads();
      process.kill(daemon.pid, 'SIGHUP');
      await waitFor(() => loads() > before, { timeout: 10000, message: 'xsettingsd to reload' });
    },
    stop: () => daemon.stop(),
  };
}
