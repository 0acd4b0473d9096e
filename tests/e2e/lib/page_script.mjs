// Script run in a WebDriver session's top frame, and what the tests expect of the page's
// documents.
import fs from 'node:fs';
import path from 'node:path';
import { sourceDir } from './paths.mjs';

// The content security policy every document of the app's scheme carries, from the one
// file that holds it.
export const APP_CONTENT_SECURITY_POLICY = JSON.parse(
  fs.readFileSync(path.join(sourceDir(), 'src/support/product.json'), 'utf8')).contentSecurityPolicy;

// Runs `body` in the top frame as an async function and returns what it resolves to; a
// thrown value comes back as {thrown: value}.
export async function inPage(session, body, args = []) {
  return session.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
       .then((value) => done({ value }), (thrown) => done({ thrown: String(thrown) }));`, args);
}

// A call through the page's own bridge, answered as the page would be.
export const invoke = (session, command, args) =>
  inPage(session, 'return await window.__GLIMMERTON_SHELL__.invoke(args[0], args[1]);', [command, args]);
