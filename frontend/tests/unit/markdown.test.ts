import { describe, expect, it } from 'vitest';
import { MarkdownStream, parseMarkdown, webAddress, type Block } from '../../src/markdown';
import { MARKDOWN_CASES, deltas, longAnswer } from '../cases/markdown_cases';

function streamed(source: string, size: number): Block[] {
  const stream = new MarkdownStream();
  let text = '';
  let view = stream.update(text);
  for (const delta of deltas(source, size)) view = stream.update((text += delta));
  return [...view.settled, ...view.open];
}

describe('a streamed answer ends as the whole text reads', () => {
  const sources = [...MARKDOWN_CASES.map((c) => [c.name, c.source]), ['all cases in one answer', MARKDOWN_CASES.map((c) => c.source).join('\n\n')], ['a long analyst answer', longAnswer()]];
  it.each(sources)('%s', { timeout: 60_000 }, (_, source) => {
    const whole = parseMarkdown(source);
    for (const size of [1, 3, 7]) expect(streamed(source, size), `${size}-character deltas`).toEqual(whole);
  });

  it('settled blocks keep their identity while the answer grows', () => {
    const stream = new MarkdownStream();
    const first = stream.update('# Title\n\nOne.\n\nTwo.\n\nThree');
    expect(first.settled).toHaveLength(3);
    const next = stream.update('# Title\n\nOne.\n\nTwo.\n\nThree and more');
    expect(next.settled).toBe(first.settled);
  });

  it('text that replaces the answer is read afresh', () => {
    const stream = new MarkdownStream();
    stream.update('# Draft\n\n- a\n\n- b\n\npara');
    const view = stream.update('Final **answer**');
    expect([...view.settled, ...view.open]).toEqual(parseMarkdown('Final **answer**'));
  });

  it('carriage returns read as line ends', () => {
    expect(streamed('# A\r\n\r\n- b\r\n- c\r\n', 3)).toEqual(parseMarkdown('# A\n\n- b\n- c\n'));
  });
});

describe('web addresses', () => {
  it.each([
    ['https://a.example/p?q=1#f', 'https://a.example/p?q=1#f'],
    ['HTTP://A.EXAMPLE', 'http://a.example/'],
    ['javascript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['data:text/html,x', null],
    ['app://localhost/', null],
    ['/relative', null],
    ['https://', null],
    [`https://a.example/${'x'.repeat(2048)}`, null],
    [`https://a.example/${'x'.repeat(2048 - 'https://a.example/'.length)}`, `https://a.example/${'x'.repeat(2048 - 'https://a.example/'.length)}`],
  ])('%s', (href, want) => {
    expect(webAddress(href)).toBe(want);
  });
});
