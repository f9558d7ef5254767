// Reads the assistant's latest reply aloud once the terminal's output has settled: the reply
// is taken from the bottom of the screen up to the line where the prompt was typed, without
// the assistant's status rows, code and diffs, cleaned of symbols and Markdown marks.
import { invoke } from './bridge';

export const FINISHED_DELAY_MS = 500;
export const UNFINISHED_DELAY_MS = 3000;
export const MAX_PICKED_LINES = 20;
export const MAX_SPOKEN_CHARS = 1000;

let enabled = false;
let speaking = false;
let lastSpoken = '';
let timer: ReturnType<typeof setTimeout> | undefined;
const listeners = new Set<(speaking: boolean) => void>();
// A failing speech (no sound device) would fail at every reply: it is told once while on.
let failureTold = false;
const failureListeners = new Set<(reason: string) => void>();

const noisePatterns = [
  /^[❯>$%]\s*$/,
  /^\? for shortcuts/,
  /^Update available/,
  /brew\s+(upgrade|install)/,
  /Claude Code\s+v\d/,
  /^Opus|^Sonnet|^Haiku/,
  /context\)/,
  /\/effort\s/,
  /^Welcome to/,
  /^~\//,
  /^Read \d+ file/,
  /^(Listed|Created|Updated|Deleted|Wrote) \d+/,
  /ctrl\+[a-z] to/,
  /\(ctrl\+o to expand\)/,
];
const codePatterns = [/^\s*(import|export|const|let|var|function|class|return|if|for|while)\s/, /^\s*[{}()[\];]$/, /^[+-]{3}\s/, /^@@\s/];

export function isNoiseLine(line: string): boolean {
  const t = line.trim();
  return t === '' || noisePatterns.some((p) => p.test(t));
}

export function isPromptEcho(line: string): boolean {
  return /^[❯>]\s+\S/.test(line.trim());
}

function isCodeLike(line: string): boolean {
  const t = line.trim();
  return codePatterns.some((p) => p.test(t));
}

function isFence(line: string): boolean {
  return line.trim().startsWith('```');
}

function isBarePrompt(line: string): boolean {
  return ['❯', '>', '$', '%'].includes(line.trim());
}

export function cleanForSpeech(text: string): string {
  return text
    .replace(/[\u2500-\u257F]/g, '')
    .replace(/[\u2580-\u259F]/g, '')
    .replace(/[\u25A0-\u25FF]/g, '')
    .replace(/[\u2700-\u27BF]/g, '')
    .replace(/[\u2B00-\u2BFF]/g, '')
    .replace(/[\u23E9-\u23FF]/g, '')
    .replace(/[\uFE00-\uFE0F]/g, '')
    .replace(/[\u200B-\u200F]/g, '')
    .replace(/[\u2018\u2019]/g, "'")
    .replace(/[\u201C\u201D]/g, '"')
    .replace(/[\u2013\u2014]/g, ', ')
    .replace(/\u2026/g, '...')
    .replace(/[\u276F\u276E\u2192\u2190\u2191\u2193\u25B8\u25B9\u25BA\u25BB\u2022\u00B7\u23FA\u23F9]/g, '')
    .replace(/[\u{1F300}-\u{1F9FF}]/gu, '')
    .replace(/[\u2600-\u26FF]/g, '')
    .replace(/\s{2,}/g, ' ')
    .trim();
}

function cleanLine(line: string): string {
  return cleanForSpeech(line)
    .replace(/^#+\s*/, '')
    .replace(/\*\*(.+?)\*\*/g, '$1')
    .replace(/\*(.+?)\*/g, '$1')
    .replace(/`(.+?)`/g, '$1')
    .replace(/^[-*]\s*/, '')
    .replace(/^\d+\.\s*/, '')
    .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1');
}

// The reply's useful lines, in screen order: from the bottom up to the prompt echo, at most 20.
export function pickReplyLines(lines: string[]): string[] {
  const picked: string[] = [];
  let started = false;
  let insideFence = false;
  for (const line of [...lines].reverse()) {
    if (line.trim() === '') continue;
    if (!started && isNoiseLine(line)) continue;
    if (isPromptEcho(line)) break;
    if (isNoiseLine(line)) continue;
    if (isFence(line)) {
      insideFence = !insideFence;
      continue;
    }
    if (insideFence || isCodeLike(line)) continue;
    started = true;
    picked.unshift(line.trim());
    if (picked.length >= MAX_PICKED_LINES) break;
  }
  return picked;
}

// The text that would be spoken for a screen, or null when there is nothing to say.
export function replyText(lines: string[]): string | null {
  const cleaned = pickReplyLines(lines)
    .map(cleanLine)
    .filter((l) => l.length >= 3);
  return cleaned.length ? cleaned.join('. ') : null;
}

function setSpeaking(value: boolean) {
  speaking = value;
  for (const listener of [...listeners]) listener(value);
}

async function speak(text: string) {
  if (!enabled || speaking) return;
  const chars = Array.from(text);
  const said = chars.length > MAX_SPOKEN_CHARS ? `${chars.slice(0, MAX_SPOKEN_CHARS).join('')}...` : text;
  setSpeaking(true);
  try {
    await invoke('tts_speak', { text: said });
  } catch (e) {
    if (!failureTold) {
      failureTold = true;
      const reason = typeof e === 'string' ? e : e instanceof Error ? e.message : String(e);
      for (const listener of [...failureListeners]) listener(reason);
    }
  }
  setSpeaking(false);
}

function collect(lines: string[]) {
  if (!enabled) return;
  const text = replyText(lines);
  if (text === null || text === lastSpoken) return;
  lastSpoken = text;
  void speak(text);
}

export function setReadAloudEnabled(on: boolean): void {
  if (on && !enabled) failureTold = false;
  enabled = on;
  if (!on) {
    stopSpeaking();
    lastSpoken = '';
  }
}

// A terminal's visible screen after each output chunk, from any session: the one timer waits
// for the output to settle, briefly once a bare prompt shows.
export function onTerminalLines(lines: string[]): void {
  if (!enabled) return;
  const last = [...lines].reverse().find((l) => l.trim() !== '');
  const finished = last !== undefined && isBarePrompt(last);
  clearTimeout(timer);
  timer = setTimeout(
    () => {
      timer = undefined;
      collect(lines);
    },
    finished ? FINISHED_DELAY_MS : UNFINISHED_DELAY_MS,
  );
}

export function stopSpeaking(): void {
  setSpeaking(false);
  invoke('tts_stop').catch(() => {});
}

export function isSpeaking(): boolean {
  return speaking;
}

export function subscribeSpeaking(listener: (speaking: boolean) => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

// The first failure of speech while read-aloud is on: why it was not heard.
export function subscribeReadAloudFailure(listener: (reason: string) => void): () => void {
  failureListeners.add(listener);
  return () => {
    failureListeners.delete(listener);
  };
}
