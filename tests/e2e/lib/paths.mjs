// Where the sources and the build are: from GLIMMERTON_SOURCE_DIR / GLIMMERTON_BINARY_DIR
// (set by CTest), else the checkout this file lives in and its build/ folder.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const CHECKOUT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

export function sourceDir() {
  return process.env.GLIMMERTON_SOURCE_DIR || CHECKOUT;
}

export function binaryDir() {
  return process.env.GLIMMERTON_BINARY_DIR || path.join(CHECKOUT, 'build');
}

// The desktop program of the build.
export function appBinary() {
  return path.join(binaryDir(), 'glimmerton-tovan');
}

// The desktop program built with the shell tests' own page (build/shell-test/).
export function shellTestBinary() {
  return path.join(binaryDir(), 'shell-test', 'glimmerton-tovan');
}

// WebKitGTK's own test browser (package webkit2gtk-driver), in the multiarch library folder.
export function miniBrowser() {
  for (const arch of fs.readdirSync('/usr/lib')) {
    const candidate = path.join('/usr/lib', arch, 'webkit2gtk-4.1/MiniBrowser');
    if (fs.existsSync(candidate)) return candidate;
  }
  throw new Error('MiniBrowser not found: install webkit2gtk-driver');
}
