// Connecting the desktop program to the service, as a user does it in the real window:
// browser sign-in with a code approved on the dashboard page, an analyst key, the update
// check of the settings popover, and disconnecting. The stand-in plays the service on the
// origin the build was configured with.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startAppEnvironment, standinOrigin, standinOriginSkip } from './lib/app_session.mjs';

describe('connecting the app', { skip: standinOriginSkip() }, () => {
  let environment, page;
  before(async () => {
    environment = await startAppEnvironment();
    page = await environment.open();
  });
  after(async () => {
    await page?.close().catch(() => {});
    await environment?.stop();
  });

  it('starts on the set-up screen, pointed at the build\'s service', async () => {
    assert.equal(await page.screen(), 'setup');
    assert.equal(await page.text('status-line'), 'Your studio, within reach.');
    await page.click('Server settings');
    const origins = await page.script(
      'return [...document.querySelectorAll(".server input")].map((input) => input.value);');
    assert.deepEqual(origins, [standinOrigin().origin, standinOrigin().origin]);
    await page.click('Server settings');
    assert.equal(await page.enabled('Connect Glimmerton'), true);
    await page.saveScreenshot('setup');
  });

  it('connects by browser sign-in once the code is approved on the dashboard', async () => {
    const { standin } = environment;
    await page.chooseMode('Sign in to Glimmerton');
    await page.click('Connect Glimmerton');
    await page.waitForText('login-code', /^Match this code in your browser\n/);
    const shown = await page.script('return document.querySelector("[data-testid=login-code] .code").innerText.trim();');
    const signins = Object.values((await standin.state()).signins);
    assert.equal(signins.length, 1);
    assert.equal(signins[0].status, 'pending');
    // The code is drawn letter-spaced; its text is the service's code.
    assert.equal(shown, signins[0].code);
    await page.waitForText('status-line', 'Approve this code in your browser.');
    assert.equal(await page.enabled('Waiting for approval…'), false);
    assert.equal(await page.script('return document.querySelector("fieldset.modes").disabled;'), true);
    await page.saveScreenshot('sign-in-code');

    // The "browser" the app opened is the dashboard's approval page for this code.
    const [address] = environment.openedAddresses();
    assert.ok(address?.startsWith(standin.origin), `opened ${address}`);
    const approval = await standin.request('GET', new URL(address).pathname + new URL(address).search);
    assert.equal(approval.status, 200);
    assert.match(approval.text, new RegExp(`id="code" class="code">${shown}<`));
    const approved = await fetch(`${standin.origin}/settings/desktop/approve`, {
      method: 'POST', body: new URLSearchParams({ code: shown }), signal: AbortSignal.timeout(5000),
    });
    assert.equal(approved.status, 200);

    // The app polls every 5 s.
    await page.waitForScreen('chat', { timeout: 15000 });
    assert.equal(await page.text('status-line'), 'Ready when you are.');
    assert.equal(await page.present('login-code'), false);
    assert.equal(await page.text('game-picker'), 'Star Harbor ▾');
    assert.equal((await standin.state()).signins[Object.keys((await standin.state()).signins)[0]].status, 'active');
  });

  it('disconnects back to the set-up screen', async () => {
    await page.click('Disconnect');
    await page.waitForScreen('setup');
    await page.waitForText('status-line', 'Connection removed from this device.');
    assert.deepEqual(await page.invoke('settings'), { connected: false });
  });

  it('connects with an analyst key, which leaves the form', async () => {
    await page.chooseMode('Glimmerton API key');
    const field = await page.fill('Glimmerton analyst API key', 'gl_tovan_e2e0123456789abcdef');
    assert.equal(await field.property('placeholder'), 'gl_tovan_…');
    await page.click('Save connection');
    await page.waitForScreen('chat');
    assert.equal(await page.text('status-line'), 'Ready when you are.');
    assert.equal(await page.text('error-area'), null);
    const settings = await page.invoke('settings');
    assert.equal(settings.connected, true);
    assert.equal(settings.mode, 'key');
    assert.equal(JSON.stringify(settings).includes('gl_tovan_e2e'), false, 'the key stays in the native side');
    const games = (await environment.standin.state()).requests.filter((r) => r.route === 'games');
    assert.equal(games.at(-1).headers.authorization, 'Bearer gl_tovan_e2e0123456789abcdef');
  });

  it('checks for updates from the settings popover', async () => {
    await (await page.element('tool-settings')).click();
    await page.waitForText('settings-popover', /Check for updates/);
    await page.click('Check for updates', { within: '[data-testid="settings-popover"]' });
    await page.waitForText('popover-note', 'Version 0.3.0-rc.2 is current.');
    await page.saveScreenshot('popover');
    await (await page.element('tool-settings')).click();
    assert.equal(await page.present('settings-popover'), false);
  });

  it('disconnects a key connection', async () => {
    await page.click('Disconnect');
    await page.waitForScreen('setup');
    await page.waitForText('status-line', 'Connection removed from this device.');
    assert.deepEqual(await page.invoke('settings'), { connected: false });
  });
});
