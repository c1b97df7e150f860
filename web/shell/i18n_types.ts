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

/** A dictionary with exactly the sections, groups and keys of `T`, each holding any text. */
export type SameTexts<T> = { readonly [K in keyof T]: T[K] extends string ? string : SameTexts<T[K]> };

/** Every full dotted key of a dictionary that names a text. */
export type DottedKeys<T, Prefix extends string = ''> = {
  [K in keyof T & string]: T[K] extends string ? `${Prefix}${K}` : DottedKeys<T[K], `${Prefix}${K}.`>;
}[keyof T & string];
