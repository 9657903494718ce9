/* A stand-in for the tool modules: answers with the text of the request's "config_toml" or
   "program" member, so that a test chooses the answer through the request. The text
   "ECHO-REQUEST" answers with an error holding the whole request instead. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Reads the whole request, finds the answer member by plain text search rather than by parsing
   JSON, and decodes a copy of its string. The request itself stays unchanged, because the error
   answer must quote it in full. Without either member the program prints to standard error and
   returns 1. */
static char* read_all(size_t* len) {
  size_t cap = 1 << 16, n = 0;
  char* buf = malloc(cap);
  for (;;) {
    /* Growing before the read keeps its size above zero; a read of zero bytes would look like the
       end of input. */
    if (n == cap) buf = realloc(buf, cap *= 2);
    size_t got = fread(buf + n, 1, cap - n, stdin);
    if (got == 0) break;
    n += got;
  }
  *len = n;
  return buf;
}

/* Writes c as one to four bytes of UTF-8 and moves *out past them: 0xE9 becomes C3 A9. */
static void put_utf8(char** out, unsigned c) {
  char* o = *out;
  if (c < 0x80) {
    *o++ = (char)c;
  } else if (c < 0x800) {
    *o++ = (char)(0xC0 | (c >> 6));
    *o++ = (char)(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *o++ = (char)(0xE0 | (c >> 12));
    *o++ = (char)(0x80 | ((c >> 6) & 0x3F));
    *o++ = (char)(0x80 | (c & 0x3F));
  } else {
    *o++ = (char)(0xF0 | (c >> 18));
    *o++ = (char)(0x80 | ((c >> 12) & 0x3F));
    *o++ = (char)(0x80 | ((c >> 6) & 0x3F));
    *o++ = (char)(0x80 | (c & 0x3F));
  }
  *out = o;
}

/* Decodes the JSON string starting after its opening quote, in place; returns its length. */
static size_t unescape(char* s) {
  char* out = s;
  char* in = s;
  while (*in && *in != '"') {
    if (*in != '\\') {
      *out++ = *in++;
      continue;
    }
    ++in;
    char e = *in++;
    switch (e) {
      case 'b': *out++ = '\b'; break;
      case 'f': *out++ = '\f'; break;
      case 'n': *out++ = '\n'; break;
      case 'r': *out++ = '\r'; break;
      case 't': *out++ = '\t'; break;
      case 'u': {
        unsigned c = (unsigned)strtoul((char[]){in[0], in[1], in[2], in[3], 0}, NULL, 16);
        in += 4;
        if (c >= 0xD800 && c < 0xDC00 && in[0] == '\\' && in[1] == 'u') {
          unsigned lo = (unsigned)strtoul((char[]){in[2], in[3], in[4], in[5], 0}, NULL, 16);
          in += 6;
          c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
        }
        put_utf8(&out, c);
        break;
      }
      default: *out++ = e;
    }
  }
  return (size_t)(out - s);
}

int main(void) {
  size_t len;
  char* req = read_all(&len);
  req = realloc(req, len + 1);
  req[len] = '\0';
  /* The match is exact, so a space around the colon would hide the member. */
  char* at = strstr(req, "\"config_toml\":\"");
  size_t skip = strlen("\"config_toml\":\"");
  if (!at) {
    at = strstr(req, "\"program\":\"");
    skip = strlen("\"program\":\"");
  }
  if (!at) {
    fprintf(stderr, "no answer in the request\n");
    return 1;
  }
  char* text = malloc(len + 1);
  strcpy(text, at + skip);
  size_t n = unescape(text);
  if (n == strlen("ECHO-REQUEST") && memcmp(text, "ECHO-REQUEST", n) == 0) {
    fputs("{\"abi\":1,\"error\":\"", stdout);
    for (size_t i = 0; i < len; ++i) {
      unsigned char c = (unsigned char)req[i];
      if (c == '"' || c == '\\') {
        putchar('\\');
        putchar(c);
      } else if (c < 0x20) {
        printf("\\u%04x", c);
      } else {
        putchar(c);
      }
    }
    fputs("\"}", stdout);
    return 0;
  }
  fwrite(text, 1, n, stdout);
  return 0;
}
