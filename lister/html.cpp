// The web page (/W): one self-contained UTF-8 file that works opened from disk or served by any
// web server. The index of the directories comes first, as screen readers and text browsers meet
// it, yet which directories are listed is known only as the walk goes (a dated listing leaves out
// those with no new file, a key ends the walk): so each index line goes to the page as its
// directory ends, and the sections wait in a scratch file until the end copies them in after the
// index. Nothing of the board is held in memory. The rows leave out the end tags and classes
// that HTML lets them, as a big board's page is mostly rows. Every text from the board's records
// is escaped, WWIV colour codes become colours and PC characters their glyphs; a
// Content-Security-Policy lets only the page's own style and script (named by their SHA-256) take
// effect, so a description written as markup stays text.
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "lister.h"
#include "listings.h"
#include "outtext.h"
#include "platform.h"

namespace {

// ---- The page's own style and script, and their hashes for the policy ----

// On a narrow screen (a phone) each entry is one block: number, name, size, cost and date on a
// line, the description under them, nothing wider than the screen. Every colour reaches a
// contrast of 4.5:1 on its background (WCAG AA); the dark ones of the PC palette (blue,
// magenta) are lightened for it, each still the colour it was.
constexpr std::string_view style =
    ":root{color-scheme:dark}"
    "body{margin:0 auto;max-width:76em;padding:.5em 1em 2em;background:#111;color:#ccc;"
    "font:15px/1.45 system-ui,sans-serif}"
    "h1{font-size:1.4em;color:#fff;margin:.4em 0}"
    "h2{font-size:1.15em;margin:1.4em 0 .4em}"
    "a{color:#6cf}"
    "h1,h2,p,li{overflow-wrap:anywhere}"
    "nav ul{columns:18em;padding-left:0;list-style:none}"
    ".t{overflow-x:auto}"
    "section{content-visibility:auto;contain-intrinsic-size:auto 20em}"
    "table{border-collapse:collapse;width:100%}"
    "th,td{text-align:left;padding:.15em .5em;vertical-align:top;border-bottom:1px solid #333}"
    "th{color:#ff5;font-weight:600}"
    "td:nth-child(-n+5){white-space:nowrap}"
    "td:nth-child(1),td:nth-child(3),th:nth-child(1),th:nth-child(3){text-align:right}"
    "td:nth-child(2),td:nth-child(6){font-family:ui-monospace,monospace}"
    "td:nth-child(6){overflow-wrap:anywhere}"
    ".g{color:#f77}"
    "#search{margin:.8em 0}"
    "#q{font:inherit;width:100%;max-width:30em;padding:.3em;box-sizing:border-box}"
    ".k1{color:#5ff}.k2{color:#ff5}.k3{color:#c4c}.k4{color:#fff;background:#00a}"
    ".k5{color:#0a0}.k6{color:#f55}.k7{color:#f5f}.k8{color:#4d7bff}.k9{color:#8c9cff}"
    "@media(max-width:40em){body{padding:.5em .5em 2em}.t{overflow:visible}"
    "table,tbody,tr,td{display:block}"
    "thead{position:absolute;width:1px;height:1px;overflow:hidden;clip-path:inset(50%)}"
    "tr{display:flex;flex-wrap:wrap;column-gap:.6em;padding:.3em 0;border-bottom:1px solid #333}"
    "td,td:nth-child(-n+5){padding:0;border:0;white-space:normal;overflow-wrap:anywhere}"
    "td:nth-child(6){flex-basis:100%}}"
    "@media print{body{background:#fff;color:#000;max-width:none;font-size:10pt}"
    "h1,th{color:#000}a{color:#000;text-decoration:none}#search{display:none}"
    ".k1,.k2,.k3,.k4,.k5,.k6,.k7,.k8,.k9,.g{color:inherit;background:none}"
    "th,td{border-color:#999}tr{break-inside:avoid}thead{display:table-header-group}}";

// The search box: shown only when scripts run, so the page without them is complete as it is.
// It keeps the rows whose text, with their directory's title, holds every word typed, and the
// sections that keep a row or whose title holds them all: "games" shows the Games directory
// whole. A big board's page has tens of thousands of rows, so it filters once typing pauses, and
// touches only the rows and sections whose state changes.
constexpr std::string_view script =
    "(function(){"
    "var box=document.getElementById('search'),q=document.getElementById('q'),"
    "st=document.getElementById('qs'),secs=[].slice.call(document.querySelectorAll('main section')),"
    "rows=[],sec=[],keys=null,titles=null,shown=null,timer=0;"
    "secs.forEach(function(s,k){[].forEach.call(s.querySelectorAll('tbody tr'),"
    "function(r){rows.push(r);sec.push(k);});});"
    "box.hidden=false;"
    "function run(){"
    "var w=q.value.toLowerCase().split(/\\s+/).filter(function(x){return x;}),n=0,d=0,i,k,on,r,"
    "has=secs.map(function(){return 0;}),rest;"
    "if(!keys){keys=rows.map(function(r){return r.textContent.toLowerCase();});"
    "titles=secs.map(function(s){return s.querySelector('h2').textContent.toLowerCase();});"
    "shown=rows.map(function(){return true;});}"
    "rest=titles.map(function(t){return w.filter(function(x){return t.indexOf(x)<0;});});"
    "for(i=0;i<rows.length;i++){"
    "for(r=rest[sec[i]],on=true,k=0;on&&k<r.length;k++)on=keys[i].indexOf(r[k])>=0;"
    "if(on!==shown[i]){rows[i].hidden=!on;shown[i]=on;}"
    "if(on){n++;has[sec[i]]=1;}}"
    "for(k=0;k<secs.length;k++){on=w.length>0&&!has[k]&&rest[k].length>0;"
    "if(secs[k].hidden!==on)secs[k].hidden=on;if(!on)d++;}"
    "st.textContent=w.length?n+' of '+rows.length+' files, in '+d+(d===1?' directory':' directories'):'';}"
    "q.addEventListener('input',function(){clearTimeout(timer);timer=setTimeout(run,150);});"
    "if(q.value)run();"
    "})();";

struct sha256state {
  std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
};

constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

constexpr void sha256block(sha256state &s, const std::uint8_t *p) {
  constexpr std::uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
      0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
      0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
      0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
      0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
      0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
      0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
      0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
      0xc67178f2};
  std::uint32_t w[64] = {};
  for (int i = 0; i < 16; ++i)
    w[i] = std::uint32_t{p[4 * i]} << 24 | std::uint32_t{p[4 * i + 1]} << 16 |
           std::uint32_t{p[4 * i + 2]} << 8 | std::uint32_t{p[4 * i + 3]};
  for (int i = 16; i < 64; ++i) {
    std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::uint32_t a = s.h[0], b = s.h[1], c = s.h[2], d = s.h[3], e = s.h[4], f = s.h[5],
                g = s.h[6], h = s.h[7];
  for (int i = 0; i < 64; ++i) {
    std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
    std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  s.h[0] += a;
  s.h[1] += b;
  s.h[2] += c;
  s.h[3] += d;
  s.h[4] += e;
  s.h[5] += f;
  s.h[6] += g;
  s.h[7] += h;
}

// The policy's form of a hash: "sha256-" and the 32 bytes in base64 (44 characters).
constexpr std::array<char, 52> cspsource(std::string_view text) {
  sha256state s;
  std::uint8_t block[64] = {};
  std::size_t len = text.size(), i = 0;
  for (; i + 64 <= len; i += 64) {
    for (int j = 0; j < 64; ++j) block[j] = static_cast<std::uint8_t>(text[i + j]);
    sha256block(s, block);
  }
  std::size_t rest = len - i;
  for (std::size_t j = 0; j < 64; ++j) block[j] = j < rest ? static_cast<std::uint8_t>(text[i + j]) : 0;
  block[rest] = 0x80;
  if (rest >= 56) {
    sha256block(s, block);
    for (auto &b : block) b = 0;
  }
  std::uint64_t bits = static_cast<std::uint64_t>(len) * 8;
  for (int j = 0; j < 8; ++j) block[63 - j] = static_cast<std::uint8_t>(bits >> (8 * j));
  sha256block(s, block);
  std::uint8_t digest[33] = {};
  for (int j = 0; j < 32; ++j) digest[j] = static_cast<std::uint8_t>(s.h[j / 4] >> (24 - 8 * (j % 4)));
  constexpr char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::array<char, 52> out = {'s', 'h', 'a', '2', '5', '6', '-'};
  std::size_t n = 7;
  for (int j = 0; j < 33; j += 3) {
    std::uint32_t v = std::uint32_t{digest[j]} << 16 | std::uint32_t{digest[j + 1]} << 8 | digest[j + 2];
    out[n++] = b64[v >> 18 & 63];
    out[n++] = b64[v >> 12 & 63];
    out[n++] = j + 1 < 32 ? b64[v >> 6 & 63] : '=';
    out[n++] = j + 2 < 32 ? b64[v & 63] : '=';
  }
  out[n] = 0;
  return out;
}

constexpr auto stylehash = cspsource(style);
static_assert(style.size() < sizeof outtext::b && script.size() < sizeof outtext::b);
constexpr auto scripthash = cspsource(script);
static_assert(cspsource("abc")[7] == 'u' && cspsource("abc")[50] == '=',
              "SHA-256 of abc is ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");

// ---- Board texts ----

// A PC text as page text: markup characters escaped, other bytes as their glyphs; with
// `colours`, each WWIV colour code (byte 3 and a digit) starts that colour, and 0 the normal
// one. A code with any other second byte is dropped, as the text listing drops it.
void pctext(outtext &o, const char *s, std::size_t n, bool colours) {
  static constexpr auto plain = plainset("<>&\"'");
  const char *end = s + n;
  bool open = false;
  for (unsigned char c; (c = o.putplain(s, end, plain, plainword<'<', '>', '&', '"', '\''>)) != 0 || s < end;) {
    if (c == 3) {
      if (s == end) break;
      char code = *s++;
      if (!colours) continue;
      if (open) o.lit("</span>");
      open = code >= '1' && code <= '9';
      if (open) {
        o.lit("<span class=k");
        o.ch(code);
        o.ch('>');
      }
      continue;
    }
    switch (c) {
      case '<': o.lit("&lt;"); break;
      case '>': o.lit("&gt;"); break;
      case '&': o.lit("&amp;"); break;
      case '"': o.lit("&quot;"); break;
      case '\'': o.lit("&#39;"); break;
      default: o.glyph(c);
    }
  }
  if (open) o.lit("</span>");
}

void pctext(outtext &o, const char *s, bool colours) { pctext(o, s, std::strlen(s), colours); }

// The web page: its head and index go to the page as the walk goes, its sections to a scratch
// file that the end copies in after the index.
struct htmlout {
  std::FILE *f;           // the page
  std::FILE *body;        // the sections, until the end
  long dirs, files, dirfiles;
  long number;            // the directory under way, for its index line
  const char *name;
  outtext rows;           // entry rows not yet written: they go to the stream a few KiB at a time
};

htmlout &own(listing &l) { return listing_state<htmlout>(l); }

void emit(listing &l, std::FILE *f, outtext &o) {
  if (!o.write(f)) listing_failed(l);
}

// The rows held back go out before anything else is written to the sections.
void flushrows(listing &l) {
  htmlout &h = own(l);
  if (h.rows.n) emit(l, h.body, h.rows);
}

// A directory's title, in its heading and its index line alike: "number. name" in colour.
void dirtitle(outtext &o, long number, const char *name) {
  o.number(static_cast<long long>(number));
  o.lit(". ");
  pctext(o, name, true);
}

int html_begin(listing &l, const runinfo &run) {
  htmlout &h = listing_start<htmlout>(l);
  h.f = set_open(*l.set, l.id, l.path, true);
  if (!h.f) return l.set->err;
  h.body = set_scratch(*l.set, l.id);
  if (!h.body) return l.set->err;
  outtext o;
  // The byte order mark first: a browser takes it over the charset of a server's header, so a
  // server that calls every page ISO-8859-1 still shows this one as UTF-8.
  o.lit("\xEF\xBB\xBF<!DOCTYPE html>\r\n<html lang=en>\r\n<head>\r\n<meta charset=utf-8>\r\n"
        "<meta http-equiv=Content-Security-Policy content=\"default-src 'none'; style-src '");
  o.put(stylehash.data());
  o.lit("'; script-src '");
  o.put(scripthash.data());
  o.lit("'; base-uri 'none'; form-action 'none'\">\r\n"
        "<meta name=viewport content=\"width=device-width, initial-scale=1\">\r\n<title>Files of ");
  pctext(o, run.board, false);
  o.lit("</title>\r\n<style>");
  emit(l, h.f, o);
  o.put(style.data(), style.size());  // 1.4 KiB; the board's name follows in a buffer of its own
  emit(l, h.f, o);
  o.lit("</style>\r\n</head>\r\n<body>\r\n<header>\r\n<h1>Files of ");
  pctext(o, run.board, true);
  o.lit("</h1>\r\n");
  if (run.since) {
    o.lit("<p>Files uploaded on or after ");
    o.isodate(run.since);
    o.lit(".</p>\r\n");
  }
  if (std::strlen(run.when) >= 16) {  // "yyyy-mm-ddThh:mm" shown as "yyyy-mm-dd hh:mm"
    o.lit("<p>Listed on ");
    o.put(run.when, 10);
    o.ch(' ');
    o.put(run.when + 11, 5);
    o.lit(".</p>\r\n");
  }
  o.lit("<div id=search hidden><label>Search: <input id=q type=search "
        "autocomplete=off></label> <span id=qs role=status></span></div>\r\n</header>\r\n"
        "<nav>\r\n<h2>Directories</h2>\r\n<ul>\r\n");
  emit(l, h.f, o);
  return 0;
}

void html_dir(listing &l, const dirinfo &d) {
  long number = d.number;
  const char *name = d.name;
  htmlout &h = own(l);
  flushrows(l);
  ++h.dirs;
  h.dirfiles = 0;
  outtext o;
  o.lit("<section id=d");
  o.number(static_cast<long long>(number));
  o.lit(">\r\n<h2>");
  dirtitle(o, number, name);
  o.lit("</h2>\r\n");
  emit(l, h.body, o);
  h.number = number;
  h.name = name;
}

void html_entry(listing &l, const entryinfo &e) {
  htmlout &h = own(l);
  outtext &o = h.rows;
  if (h.dirfiles == 0)  // a directory with no entry listed gets no table
    o.lit("<div class=t><table>\r\n<thead><tr><th>Num<th>Name<th>Size<th>Cost<th>Uploaded"
          "<th>Description</thead>\r\n<tbody>\r\n");
  ++h.dirfiles;
  ++h.files;
  o.lit("<tr><td>");
  o.number(static_cast<long long>(e.number));
  o.lit("<td>");
  pctext(o, entry_plainname(e), false);
  if (long kb = entry_kbytes(e); kb >= 0) {
    o.lit("<td>");
    o.number(static_cast<long long>(kb));
    o.ch('k');
  } else {
    o.lit("<td class=g>");
    pctext(o, e.missing, false);
  }
  o.lit("<td>");
  int gold = e.rec->gold;
  if (gold < 0)
    o.lit("unvalidated");
  else if (gold == 0)
    o.lit("Free");
  else {
    o.ch('$');
    o.number(static_cast<long long>(gold));
  }
  o.lit("<td>");
  if (long date = entry_date(e)) o.isodate(date);
  o.lit("<td>");
  pctext(o, e.desc, e.descn, true);
  o.lit("\r\n");
  if (o.full()) flushrows(l);
}

void html_dirend(listing &l, long) {
  htmlout &h = own(l);
  flushrows(l);
  outtext o;
  if (h.dirfiles) o.lit("</tbody>\r\n</table></div>\r\n");
  o.lit("<p>Files listed: ");
  o.number(static_cast<long long>(h.dirfiles));
  o.lit("</p>\r\n</section>\r\n");
  emit(l, h.body, o);
  // Its index line, now that its count is known.
  o.lit("<li><a href=\"#d");
  o.number(static_cast<long long>(h.number));
  o.lit("\">");
  dirtitle(o, h.number, h.name);
  o.lit("</a> (");
  o.number(static_cast<long long>(h.dirfiles));
  o.lit(")</li>\r\n");
  emit(l, h.f, o);
}

int html_end(listing &l, const runtotals &t) {
  htmlout &h = own(l);
  long undated = t.undated;
  flushrows(l);
  outtext o;
  o.lit("</ul>\r\n</nav>\r\n<main>\r\n");
  emit(l, h.f, o);
  if (std::fflush(h.body) != 0 || std::fseek(h.body, 0, SEEK_SET) != 0) {
    listing_failed(l);
  } else {
    char buf[8192];  // small: the streams buffer it anyway, and the stack may not grow
    std::size_t k;
    while ((k = std::fread(buf, 1, sizeof buf, h.body)) > 0)
      if (std::fwrite(buf, 1, k, h.f) != k) listing_failed(l);
    if (std::ferror(h.body) && !l.err) l.err = EIO;
  }
  o.lit("</main>\r\n<footer>\r\n<h2>Totals</h2>\r\n<p>Total directories listed: ");
  o.number(static_cast<long long>(h.dirs));
  o.lit("<br>\r\nTotal files listed: ");
  o.number(static_cast<long long>(h.files));
  o.lit("</p>\r\n");
  if (undated > 0) {
    o.lit("<p>Left out: ");
    o.number(static_cast<long long>(undated));
    o.put(undated == 1 ? " file whose upload date cannot be read.</p>\r\n"
                       : " files whose upload date cannot be read.</p>\r\n");
  }
  o.lit("</footer>\r\n<script>");
  emit(l, h.f, o);
  o.put(script.data(), script.size());
  o.lit("</script>\r\n</body>\r\n</html>\r\n");
  emit(l, h.f, o);
  return l.err;
}

void html_failure(listing &, const failinfo &) {}

}  // namespace

extern const listingops html_ops;
const listingops html_ops = {html_begin, html_dir, html_entry, html_dirend, html_end, html_failure};
