// Script run in a WebDriver session's top frame, and what the tests expect of the page's
// documents.

// The content security policy every document of the app's scheme carries.
export const APP_CONTENT_SECURITY_POLICY =
  "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'none'; " +
  "frame-src 'none'; child-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'";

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
