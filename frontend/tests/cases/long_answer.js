// Shared by the tests and the streaming bench (plain JavaScript, so Node runs it as it is).

/** A long answer of the kinds an analyst writes: headings, lists, two tables, three code blocks. */
export function longAnswer(targetBytes = 20_000) {
  const sections = [];
  for (let n = 1; sections.join('\n\n').length < targetBytes; n++) {
    sections.push(
      `## Section ${n}: retention by cohort\n\nPlayers who finished the **tutorial** in week ${n} came back ` +
        `*more often* than those who skipped it; see \`cohort_${n}\` and [the dashboard](https://app.example/d/${n}).\n\n` +
        `- Day 1: ${40 + (n % 7)}%\n- Day 7: ${20 + (n % 5)}%\n  - paying: ${n % 3}.${n % 10}%\n  - not paying: ${n % 4}%\n- Day 30: ${5 + (n % 4)}%`,
    );
    if (n === 2 || n === 9) {
      sections.push(
        '| Cohort | Installs | D1 | D7 | D30 |\n|:--|--:|--:|--:|--:|\n' +
          Array.from({ length: 12 }, (_, i) => `| 2026-${String(i + 1).padStart(2, '0')} | ${1000 + i * 37} | ${40 + i}% | ${20 + (i % 6)}% | ${5 + (i % 3)}% |`).join('\n'),
      );
    }
    if (n === 3 || n === 6 || n === 12) {
      sections.push(
        '```sql\nSELECT cohort, count(*) AS installs,\n       avg(d7_retained) AS d7\nFROM players\nWHERE install_date >= DATE \'2026-01-01\'\nGROUP BY cohort\nORDER BY cohort;\n```',
      );
    }
  }
  return sections.join('\n\n') + '\n';
}

/** The text cut into deltas of `size` characters, as a stream would send it. */
export function deltas(text, size) {
  const out = [];
  for (let at = 0; at < text.length; at += size) out.push(text.slice(at, at + size));
  return out;
}
