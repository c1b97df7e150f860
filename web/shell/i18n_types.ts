/** A section maps key names to texts, or to a group that maps key names to texts. */
export interface DictionarySection {
  readonly [key: string]: string | { readonly [key: string]: string };
}

/** One language's texts: named sections of dotted keys ("login.errors.usernameRequired"). */
export interface Dictionary {
  readonly [section: string]: DictionarySection;
}

export type Locale = 'ru' | 'en';

/** Values for the named placeholders of a text, such as {count}. */
export type TranslateParams = Readonly<Record<string, string | number>>;
