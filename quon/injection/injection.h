/* The SQL-injection and cross-site-scripting detectors. Part of the public
 * header quon/core/quon.h. */
#ifndef QUON_INJECTION_INJECTION_H
#define QUON_INJECTION_INJECTION_H

#include "quon/lib/foundations.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- SQL tokenizer and SQL-injection detector --------------------------- */

/* Flags of a detector: the quote context the text starts in and the comment
 * dialect. 0 given to setup or restart means NONE | ANSI. */
#define QUON_SQLI_FLAG_QUOTE_NONE 1
#define QUON_SQLI_FLAG_QUOTE_SINGLE 2
#define QUON_SQLI_FLAG_QUOTE_DOUBLE 4
#define QUON_SQLI_FLAG_SQL_ANSI 8
#define QUON_SQLI_FLAG_SQL_MYSQL 16

/* Kinds of the lookup callback. */
#define QUON_SQLI_LOOKUP_WORD 1
#define QUON_SQLI_LOOKUP_OPERATOR 3
#define QUON_SQLI_LOOKUP_FINGERPRINT 4

/* Longest text kept in a token's value (without its NUL). */
#define QUON_SQLI_TOKEN_TEXT 31

/* One token. type is a letter ('n' word, 'k' keyword, 'f' function, 't' type,
 * 'o' operator, '&' logical operator, 'U' set operator, 'E' expression
 * statement, 'T' procedural statement, 'B' grouping clause, 'A' COLLATE,
 * 'v' variable, '1' number, 's' string, 'c' comment, 'X' poison), one of
 * ( ) , ; { } . : \ ?, or 0 for no token. */
typedef struct quon_sqli_lexeme {
    size_t position;     /* offset of the token's text in the input */
    size_t length;       /* its length, at most 31 (longer texts are cut) */
    int count;           /* '@' signs of a variable (1 or 2), else 0 */
    char type;
    char opening_quote;  /* strings: the opening quote, 0 when the text began inside */
    char closing_quote;  /* strings: the closing quote, 0 when the text ended inside */
    char value[QUON_SQLI_TOKEN_TEXT + 1]; /* the first length bytes, NUL-terminated */
} quon_sqli_lexeme;

typedef struct quon_sqli_detector quon_sqli_detector;

/* Answers a word (kind 1), a two-byte operator (kind 3) or a fingerprint
 * verdict (kind 4) with a type letter, or 0. */
typedef char (*quon_sqli_lookup_fn)(quon_sqli_detector *detector, int kind, const char *text,
                                    size_t length);

struct quon_sqli_detector {
    const char *input;   /* not copied, not NUL-terminated */
    size_t length;
    quon_sqli_lookup_fn lookup;
    void *lookup_argument;
    int flags;
    size_t position;
    quon_sqli_lexeme tokens[8]; /* folding keeps up to 5, the rest is look-ahead */
    quon_sqli_lexeme *current;  /* the slot the tokenizer fills next */
    char fingerprint[8];        /* type letters of the folded tokens, NUL-terminated */
    int dash_comments;          /* "--" + non-white byte read as a comment (ANSI) */
    int hash_comments;          /* '#' seen: 1 each, 2 each with the MySQL flag */
    int tokens_seen;            /* tokens produced in this run, comments included */
};

/* A row of the keyword table: an upper-case word and its type letter ('F'
 * rows are known injection fingerprints: '0' and 1 to 5 token letters). */
typedef struct quon_sqli_keyword {
    const char *word;
    char type;
} quon_sqli_keyword;

/* Zeroes the detector and sets it over input: the default lookup, flags (0
 * becomes 9), the current token slot 0. */
void quon_sqli_setup(quon_sqli_detector *detector, const char *input, size_t length, int flags);
/* Produces the next token into the current slot: 1 (and one more token
 * seen), or 0 at the end of the input. */
int quon_sqli_next_token(quon_sqli_detector *detector);
/* The type of the keyword-table row that equals the text with a-z read as
 * A-Z and has exactly its length, or 0. */
char quon_sqli_keyword_lookup(const char *text, size_t length);
/* The default lookup: kinds 1 and 3 from the keyword table; kind 4 'X' when
 * quon_sqli_default_verdict holds, else 0. */
char quon_sqli_default_lookup(quon_sqli_detector *detector, int kind, const char *text,
                              size_t length);

/* Setup again over the same input with new flags (0 becomes 9), keeping the
 * lookup and its argument. */
void quon_sqli_restart(quon_sqli_detector *detector, int flags);
/* Installs a custom lookup with its argument; NULL restores the default and
 * clears the argument. */
void quon_sqli_set_lookup(quon_sqli_detector *detector, quon_sqli_lookup_fn lookup,
                          void *argument);
/* Tokenizes and folds: the number of tokens kept (0-5), in slots 0 onward. */
int quon_sqli_fold(quon_sqli_detector *detector);
/* Restart with the flags, fold, and build the fingerprint (at most five type
 * letters); returns the detector's fingerprint text. */
const char *quon_sqli_make_fingerprint(quon_sqli_detector *detector, int flags);
/* 1 when '0' and the upper-cased fingerprint is an 'F' row of the table. */
int quon_sqli_known_fingerprint(quon_sqli_detector *detector);
/* 1 when the fingerprint is to be reported, 0 when ordinary text often
 * gives it. */
int quon_sqli_not_benign(quon_sqli_detector *detector);
/* quon_sqli_known_fingerprint and quon_sqli_not_benign, both 1. */
int quon_sqli_default_verdict(quon_sqli_detector *detector);
/* Token slot 0-5, NULL for another index. */
quon_sqli_lexeme *quon_sqli_token_at(quon_sqli_detector *detector, int index);
/* 1 when the input is judged an injection as bare SQL (ANSI, then MySQL
 * comments when a comment was counted), inside a single-quoted string (when
 * it holds one) or inside a double-quoted string (when it holds one). */
int quon_sqli_detect(quon_sqli_detector *detector);
/* One call with flags 0: on 1 the fingerprint is copied to fingerprint (at
 * least 6 bytes, may be NULL), else an empty text is written. */
int quon_sqli_check_text(const char *input, size_t length, char *fingerprint);
/* The detector's version text. */
const char *quon_sqli_version_text(void);

/* ---- HTML5 tokenizer ------------------------------------------------------ */

/* A small, forgiving tokenizer after the HTML5 tokenization states: it reads
 * an untrusted text the way a browser would if the text were pasted into a
 * page, one token per call. It never fails, builds no tree and decodes no
 * character references. It can start inside an attribute value, so that the
 * text is also seen as a browser sees a value that breaks out of one. */

typedef enum {
    QUON_H5_TEXT = 0,
    QUON_H5_TAG_NAME = 1,
    QUON_H5_TAG_END = 2,        /* the '>' that ends a tag */
    QUON_H5_TAG_SELF_CLOSE = 3, /* the "/>" of a self-closing tag */
    /* 4 is never produced */
    QUON_H5_TAG_CLOSE = 5,      /* a closing tag's name followed directly by '>' */
    QUON_H5_ATTRIBUTE_NAME = 6,
    QUON_H5_ATTRIBUTE_VALUE = 7,
    QUON_H5_COMMENT = 8,
    QUON_H5_DOCTYPE = 9
} quon_h5_token_type;

typedef enum {
    QUON_H5_START_DATA = 0,           /* page text */
    QUON_H5_START_ATTRIBUTE_NAME = 1, /* inside an unquoted attribute value */
    QUON_H5_START_SINGLE_QUOTED = 2,  /* inside a '...' attribute value */
    QUON_H5_START_DOUBLE_QUOTED = 3,  /* inside a "..." attribute value */
    QUON_H5_START_BACK_QUOTED = 4     /* inside a `...` attribute value */
} quon_h5_start_state;

typedef struct quon_h5_scanner quon_h5_scanner;
/* One tokenizer state: 1 when it set a token, 0 when none is left, 2 when
 * it set another state that is to run at once (quon_h5_next runs states
 * until one answers 0 or 1). */
typedef int (*quon_h5_state)(quon_h5_scanner *scanner);

struct quon_h5_scanner {
    const char *input;       /* the text, not copied */
    size_t length;
    size_t position;         /* next byte to read */
    int is_close;            /* 1 while a closing tag ("</") is being read */
    quon_h5_state state;     /* produces the next token */
    const char *token_start; /* inside input */
    size_t token_length;
    int token_type;          /* quon_h5_token_type */
};

/* Starts a scanner over input: start state 0-4 (quon_h5_start_state); a
 * larger value starts in page text. */
void quon_h5_start(quon_h5_scanner *scanner, const char *input, size_t length, int start_state);
/* The next token: 1 with token_start, token_length and token_type set, or 0
 * when no further token exists. */
int quon_h5_next(quon_h5_scanner *scanner);

/* ---- Cross-site-scripting detector ---------------------------------------- */

/* Attribute kinds of quon_xss_attribute_kind. */
typedef enum {
    QUON_XSS_ATTRIBUTE_NONE = 0,
    QUON_XSS_ATTRIBUTE_BLACK = 1,    /* any value is an attack (event handlers) */
    QUON_XSS_ATTRIBUTE_URL = 2,      /* the value is checked for script and data schemes */
    QUON_XSS_ATTRIBUTE_STYLE = 3,    /* any value is an attack */
    QUON_XSS_ATTRIBUTE_INDIRECT = 4  /* the value names another attribute */
} quon_xss_attribute;

/* 1 when the text would bring active content into a page as page text or
 * inside an unquoted, single-, double- or back-quoted attribute value (start
 * states 0 to 4 in that order, stopping at the first hit); else 0. */
int quon_xss_detect(const char *input, size_t length);
/* 1 when the token stream from that start state shows active content: a
 * doctype, a black-listed or svg* / xsl* tag, an event-handler or style
 * attribute with a value, a URL attribute whose value begins with a script or
 * data scheme, an attribute naming such an attribute, or a comment with
 * browser-specific active syntax. */
int quon_xss_detect_state(const char *input, size_t length, int start_state);
/* The kind (quon_xss_attribute) of an attribute name; NUL bytes in the name
 * are left out and a-z compares as A-Z. */
int quon_xss_attribute_kind(const char *name, size_t length);
/* 1 when value, with its character references decoded, begins with the
 * upper-case pattern: leading characters up to blank are skipped, and after
 * the first compared character NUL, tab, line feed and carriage return are
 * too; a-z compares as A-Z. */
int quon_xss_prefix_equals(const char *pattern, const char *value, size_t length);

#ifdef __cplusplus
}
#endif

#endif /* QUON_INJECTION_INJECTION_H */
