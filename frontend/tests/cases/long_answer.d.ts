export function longAnswer(targetBytes?: number): string;
export function deltas(text: string, size: number): string[];
