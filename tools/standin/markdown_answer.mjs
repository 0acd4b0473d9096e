// An answer written in Markdown, as an analyst or a model writes one: a heading, emphasis, a
// link, a table of figures wider than the panel and a code block with a long line. The hosted
// stream and the Messages API give it for the scenario member {"answer": "markdown"}.
export const MARKDOWN_ANSWER = [
  '## Retention after 1.4',
  '',
  'Day 7 retention fell **from 41% to 33%**; most players who left quit at the *harbour boss*. ' +
    'See [the retention dashboard](https://glimmerton.example/dashboard/retention) or <https://glimmerton.example/docs>.',
  '',
  '| Cohort | Installs | D1 | D7 | D30 | Revenue | Note |',
  '|:--|--:|--:|--:|--:|--:|:--|',
  '| 1.3 | 12,480 | 52.0% | 41.2% | 12.9% | $48,210.55 | before the patch |',
  '| 1.4 | 9,016 | 49.8% | 33.1% | 9.6% | $31,775.10 | harbour boss harder |',
  '',
  '```sql',
  "SELECT cohort, count(*) AS installs, avg(d7_retained) AS d7 FROM players WHERE install_date >= DATE '2026-03-01' GROUP BY cohort;",
  '```',
  '',
  '- [x] compare the funnels',
  '- [ ] ask the ~~marketing~~ UA team',
].join('\n');

/** The answer text a route's scenario asks for, or null for the route's own. */
export function scenarioAnswer(scenario) {
  return scenario?.answer === 'markdown' ? MARKDOWN_ANSWER : null;
}
