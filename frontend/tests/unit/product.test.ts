// npm needs the page's version written in package.json itself; it must be the product's.
import { describe, expect, it } from 'vitest';
import product from '../../../src/support/product.json';
import pkg from '../../package.json';

describe('the page package', () => {
  it('carries the product version', () => {
    expect(pkg.version).toBe(product.version);
  });
});
