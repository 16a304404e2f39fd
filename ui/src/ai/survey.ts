// The theme survey: its choices and the header it puts before the theme brief.

export interface SurveyAnswers {
  genre: string;
  color: string;
  vibe: string;
  detail: string;
}

export const GENRE_OPTIONS: readonly [string, string][] = [
  ["tech", "OPTION_GENRE_TECH"],
  ["cafe", "OPTION_GENRE_CAFE"],
  ["portfolio", "OPTION_GENRE_PORTFOLIO"],
  ["business", "OPTION_GENRE_BUSINESS"],
  ["retro", "OPTION_GENRE_RETRO"],
  ["other", "OPTION_GENRE_OTHER"],
];

export const COLOR_OPTIONS: readonly [string, string][] = [
  ["blue", "OPTION_SURVEY_COLOR_BLUE"],
  ["green", "OPTION_SURVEY_COLOR_GREEN"],
  ["orange", "OPTION_SURVEY_COLOR_ORANGE"],
  ["dark", "OPTION_SURVEY_COLOR_DARK"],
  ["sky", "OPTION_SURVEY_COLOR_SKY"],
  ["other", "OPTION_SURVEY_COLOR_OTHER"],
];

export const VIBE_OPTIONS: readonly [string, string][] = [
  ["simple", "OPTION_VIBE_SIMPLE"],
  ["modern", "OPTION_VIBE_MODERN"],
  ["warm", "OPTION_VIBE_WARM"],
  ["cool", "OPTION_VIBE_COOL"],
  ["retro", "OPTION_VIBE_RETRO"],
];

type Translate = (key: string, values?: Record<string, string>) => string;

/** The option's text for a key, or the given text when it is no key. */
function shown(options: readonly [string, string][], value: string, t: Translate): string {
  const found = options.find(([key]) => key === value);
  return found ? t(found[1]) : value;
}

/** The genre the survey sends: the key, or for "other" the typed text (else the fixed custom text). */
export function surveyGenre(choice: string, customText: string, t: Translate): string {
  if (choice !== "other") return choice;
  return customText.trim() || t("LABEL_SURVEY_GENRE_OTHER_CUSTOM");
}

/** The lines that describe the wanted theme, each ended by a line feed. */
export function surveyHeader(answers: SurveyAnswers, t: Translate): string {
  const lines = [
    t("PROMPT_SURVEY_HEADER"),
    t("PROMPT_SURVEY_GENRE", { val: shown(GENRE_OPTIONS, answers.genre, t) }),
    t("PROMPT_SURVEY_COLOR", { val: shown(COLOR_OPTIONS, answers.color, t) }),
    t("PROMPT_SURVEY_VIBE", { val: shown(VIBE_OPTIONS, answers.vibe, t) }),
  ];
  if (answers.detail.trim() !== "") lines.push(t("PROMPT_SURVEY_DETAIL", { val: answers.detail.trim() }));
  lines.push("", t("PROMPT_SURVEY_FOOTER"));
  return lines.map((line) => `${line}\n`).join("");
}
