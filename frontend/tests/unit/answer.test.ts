import { describe, expect, it } from 'vitest';
import { answerParts, approvalAddress, cardText, readChatEvent } from '../../src/model';

describe('insight cards in an answer', () => {
  const card = { title: 'Cohort', body: 'March installs' };
  const text = cardText(card);

  it('a card event gives its title and body, and adds them to the text as lines', () => {
    expect(readChatEvent({ type: 'insight_card', card })).toEqual({ kind: 'card', ...card });
    expect(readChatEvent({ type: 'insight_card', card: 'x' })).toEqual({ kind: 'card', title: '', body: '' });
    expect(text).toBe('\nCohort\nMarch installs\n');
  });

  it.each([
    ['no cards', 'Plain.', [], [{ kind: 'text', text: 'Plain.' }]],
    ['a card at the end', `Fell.${text}`, [{ start: 5, ...card }], [{ kind: 'text', text: 'Fell.' }, { kind: 'card', card: { start: 5, ...card } }]],
    [
      'a card between texts, and one first',
      `${text}A${text}B`,
      [{ start: 0, ...card }, { start: text.length + 1, ...card }],
      [
        { kind: 'card', card: { start: 0, ...card } },
        { kind: 'text', text: 'A' },
        { kind: 'card', card: { start: text.length + 1, ...card } },
        { kind: 'text', text: 'B' },
      ],
    ],
    // Text that reads like a card is not one unless one was recorded there.
    ['card-like text without a record', `X${text}`, [], [{ kind: 'text', text: `X${text}` }]],
    ['a record whose text was replaced', 'Final answer.', [{ start: 0, ...card }], [{ kind: 'text', text: 'Final answer.' }]],
  ])('%s', (_, content, cards, parts) => {
    expect(answerParts(content, cards)).toEqual(parts);
    // Drawn parts always give back the whole text.
    const joined = answerParts(content, cards)
      .map((part) => (part.kind === 'text' ? part.text : cardText(part.card)))
      .join('');
    expect(joined).toBe(content);
  });
});

describe('the approval address', () => {
  it.each([
    ['https://app.example.test', 'https://app.example.test/settings/desktop?code=7F3A-19C2'],
    ['https://app.example.test//', 'https://app.example.test/settings/desktop?code=7F3A-19C2'],
    ['http://127.0.0.1:47801', 'http://127.0.0.1:47801/settings/desktop?code=7F3A-19C2'],
  ])('%s', (dashboard, address) => {
    expect(approvalAddress(dashboard, '7F3A-19C2')).toBe(address);
  });
});
