// A private D-Bus session bus in a temporary HOME, XDG_RUNTIME_DIR and XDG_CONFIG_HOME, with
// gnome-keyring's Secret Service on it and its "login" collection created, unlocked and the
// default one: the same set-up as the C++ fixture tests/support/keyring.cpp, so the app's
// credential store and `secret-tool` work without the user's keyring (also as root).
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { startProcess, makeTempDir, removeTempDir, readFirstLine, waitFor, composeEnv, run } from './process.mjs';

const BUS_START_LIMIT = 10000;
const SERVICE_START_LIMIT = 20000;

function busConfig(socketDir) {
  return `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=${socketDir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`;
}

// keyring: false gives the bus and folders without gnome-keyring.
export async function startSessionBus({ keyring = true } = {}) {
  const root = makeTempDir('glimmerton-bus-');
  const home = path.join(root, 'home');
  const runtime = path.join(root, 'run');
  for (const dir of [home, runtime]) fs.mkdirSync(dir, { mode: 0o700 });
  const config = path.join(root, 'bus.conf');
  fs.writeFileSync(config, busConfig(runtime));
  const log = path.join(root, 'daemons.log');

  const env = {
    HOME: home,
    XDG_RUNTIME_DIR: runtime,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
  };
  const parts = [];
  const stop = async () => {
    for (const part of parts.reverse()) await part.stop();
    parts.length = 0;
    removeTempDir(root);
  };

  try {
    const logFd = fs.openSync(log, 'a');
    const bus = startProcess('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=3'], {
      env: composeEnv(env), stdio: ['ignore', logFd, logFd, 'pipe'], log,
    });
    fs.closeSync(logFd);
    parts.push(bus);
    env.DBUS_SESSION_BUS_ADDRESS = (await readFirstLine(bus.process.stdio[3], BUS_START_LIMIT, 'dbus-daemon address')).trim();
    if (!env.DBUS_SESSION_BUS_ADDRESS) throw new Error('dbus-daemon printed no address');

    if (keyring) {
      // --unlock creates the "login" collection with the password read from stdin (or
      // unlocks it) and makes it the default.
      const logFd2 = fs.openSync(log, 'a');
      const daemon = startProcess('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
        env: composeEnv(env), stdio: ['pipe', logFd2, logFd2], log,
      });
      fs.closeSync(logFd2);
      parts.push(daemon);
      daemon.process.stdin.end(crypto.randomBytes(16).toString('hex'));
      const probe = ['--session', '--print-reply', '--dest=org.freedesktop.secrets',
        '/org/freedesktop/secrets/aliases/default', 'org.freedesktop.DBus.Properties.Get',
        'string:org.freedesktop.Secret.Collection', 'string:Locked'];
      await waitFor(async () => {
        if (!daemon.running) throw Object.assign(new Error('gnome-keyring-daemon exited'), { fatal: true });
        const reply = await run('dbus-send', probe, { env: composeEnv(env), timeout: 5000 });
        return reply.code === 0 && reply.stdout.includes('boolean false');
      }, { timeout: SERVICE_START_LIMIT, interval: 50, message: 'an unlocked default keyring collection' });
    }
  } catch (error) {
    const tail = fs.existsSync(log) ? fs.readFileSync(log, 'utf8').slice(-4000) : '';
    await stop();
    throw new Error(`could not start the session bus: ${error.message}\n${tail}`);
  }

  return {
    env,
    home,
    configHome: env.XDG_CONFIG_HOME,
    // secret-tool (libsecret-tools) on this bus: resolves {code, stdout, stderr}.
    secretTool: (args, input) => run('secret-tool', args, { env: composeEnv(env), input, timeout: 30000 }),
    stop,
  };
}
