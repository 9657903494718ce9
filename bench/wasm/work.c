/* A CPU-bound WASI command for the WebAssembly benchmark: generates a JSON-like text of the
   size read from standard input, parses its records, sorts them and prints a checksum. The
   same source is built natively, so the three runs do the same work. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* parse zeroes each record before filling it, so a field whose key is absent stays 0 and name
   always ends in a zero byte. Ids stay below 1000000, so long holds them even where it has 32
   bits, as on wasm32. */
typedef struct {
  char name[16];
  long id;
  double score;
  int tags;
} Record;

/* The fixed seed makes every run generate the same text for a given size. It must not be zero:
   shifts and XORs would keep a zero state at zero. */
static uint64_t state = 0x9E3779B97F4A7C15ull;
static uint64_t next(void) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

/* Stops after the first record that reaches target, so the text is usually a little longer; a
   target of 0 or 1 gives just "[]". */
static char* generate(size_t target, size_t* length) {
  size_t cap = target + 256;
  char* s = malloc(cap);
  size_t n = 0;
  s[n++] = '[';
  while (n < target) {
    char name[12];
    int len = 3 + (int)(next() % 8);
    for (int i = 0; i < len; ++i) name[i] = (char)('a' + next() % 26);
    name[len] = '\0';
    int tags = (int)(next() % 4);
    /* One call per statement: the order of evaluating arguments is not fixed. */
    unsigned long long id = next() % 1000000;
    unsigned long long whole = next() % 100000;
    unsigned long long cents = next() % 100;
    n += (size_t)snprintf(s + n, cap - n, "%s{\"id\":%llu,\"name\":\"%s\",\"score\":%llu.%02llu,\"tags\":[",
                          n > 1 ? "," : "", id, name, whole, cents);
    for (int t = 0; t < tags; ++t) n += (size_t)snprintf(s + n, cap - n, "%s\"t%d\"", t ? "," : "", t);
    n += (size_t)snprintf(s + n, cap - n, "]}");
    /* Keeps at least 256 bytes free for the next record, which takes at most 75 characters, and
       for the closing bracket. */
    if (cap - n < 256) s = realloc(s, cap *= 2);
  }
  s[n++] = ']';
  *length = n;
  return s;
}

/* Takes p at the opening quote and returns the position just after the closing one. */
static const char* skip_string(const char* p) {
  for (++p; *p != '"'; ++p) {
    if (*p == '\\') ++p;
  }
  return p + 1;
}

/* Reads digits with an optional fraction, no sign or exponent, and moves *pp past them: 12.34
   becomes 12 + 3 * 0.1 + 4 * 0.01. */
static double parse_number(const char** pp) {
  const char* p = *pp;
  double v = 0;
  while (*p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0');
  if (*p == '.') {
    double scale = 0.1;
    for (++p; *p >= '0' && *p <= '9'; ++p, scale /= 10) v += (*p - '0') * scale;
  }
  *pp = p;
  return v;
}

static size_t parse(const char* s, Record** out) {
  size_t cap = 1024, n = 0;
  Record* recs = malloc(cap * sizeof *recs);
  const char* p = s + 1;
  while (*p == '{' || *p == ',') {
    if (*p == ',') ++p;
    /* Growing comes before r is taken, as realloc may move the array. */
    if (n == cap) recs = realloc(recs, (cap *= 2) * sizeof *recs);
    Record* r = &recs[n++];
    memset(r, 0, sizeof *r);
    ++p; /* { */
    while (*p != '}') {
      const char* key = p + 1;
      p = skip_string(p);
      ++p; /* : */
      /* The closing quote is part of the comparison, so a longer key that merely starts with "id"
         does not match. */
      if (strncmp(key, "id\"", 3) == 0) {
        r->id = (long)parse_number(&p);
      } else if (strncmp(key, "score\"", 6) == 0) {
        r->score = parse_number(&p);
      } else if (strncmp(key, "name\"", 5) == 0) {
        const char* start = p + 1;
        p = skip_string(p);
        size_t len = (size_t)(p - 1 - start);
        if (len > sizeof r->name - 1) len = sizeof r->name - 1;
        memcpy(r->name, start, len);
      } else if (*p == '[') {
        for (++p; *p != ']';) {
          if (*p == '"') {
            p = skip_string(p);
            r->tags++;
          } else {
            ++p;
          }
        }
        ++p;
      }
      if (*p == ',') ++p;
    }
    ++p; /* } */
  }
  *out = recs;
  return n;
}

/* Score and id break ties between equal names, since qsort promises no order for elements that
   compare equal. */
static int compare(const void* a, const void* b) {
  const Record* x = a;
  const Record* y = b;
  int c = strcmp(x->name, y->name);
  if (c != 0) return c;
  if (x->score != y->score) return x->score < y->score ? -1 : 1;
  return x->id < y->id ? -1 : x->id > y->id;
}

int main(void) {
  char arg[32] = {0};
  if (fgets(arg, sizeof arg, stdin) == NULL) return 2;
  size_t target = (size_t)strtoull(arg, NULL, 10);
  size_t length;
  char* text = generate(target, &length);
  Record* recs;
  size_t n = parse(text, &recs);
  qsort(recs, n, sizeof *recs, compare);
  /* Each step XORs a value in and then multiplies, so the result depends on the sorted order as
     well as on the parsed values. */
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) {
    for (const char* c = recs[i].name; *c; ++c) h = (h ^ (uint8_t)*c) * 1099511628211ull;
    h = (h ^ (uint64_t)(recs[i].score * 100)) * 1099511628211ull;
    h = (h ^ (uint64_t)recs[i].tags) * 1099511628211ull;
  }
  printf("{\"bytes\":%zu,\"records\":%zu,\"checksum\":\"%016llx\"}\n", length, n, (unsigned long long)h);
  free(recs);
  free(text);
  return 0;
}
