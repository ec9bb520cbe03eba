// The DOS path rules that need no disk: taking a path apart, the drive mapping, names without
// their padding, the wildcard match and the path split.
#include "dospath.h"

#include <algorithm>
#include <cstring>

#include "platform.h"

int foldcmp(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; i++) {
    unsigned char x = fold(a[i]), y = fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

int dos_namecmp(const char *a, const char *b) { return foldcmp(a ? a : "", b ? b : ""); }

dosparts dos_parse(std::string_view path) {
  dosparts p;
  std::string_view rest = path;
  if (rest.size() >= 2 && rest[1] == ':' &&
      ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
    p.drive = static_cast<char>(fold(static_cast<unsigned char>(rest[0])));
    rest.remove_prefix(2);
  }
  p.rooted = !rest.empty() && issep(rest[0]);
  // A Linux path as a door or a sysop types it (/srv/nodes/1/DOOR32.SYS); a DOS path roots on
  // its drive with a backslash (\WWIV\DATA, C:\WWIV\DATA).
  p.host = !p.drive && !rest.empty() && rest[0] == '/';
  std::size_t cut = rest.size();
  while (cut > 0 && !issep(rest[cut - 1])) cut--;
  p.dir = rest.substr(0, cut);
  p.last = rest.substr(cut);
  if (p.last == "." || p.last == "..") {
    p.dir = rest;
    p.last = {};
  }
  return p;
}

const char *drive_root(char drive, const char *(*lookup)(const char *name)) {
  char var[] = "DOSDRIVE_X";
  var[9] = drive;
  const char *v = lookup(var);
  if (v && *v) return v;
  return drive == 'C' ? "/" : nullptr;
}

std::string_view dos_unpad(std::string_view name, char *buf) {
  if (name == "." || name == "..") return name;
  std::size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  if (ext.find('.') != std::string_view::npos) return name;
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  while (!ext.empty() && ext.back() == ' ') ext.remove_suffix(1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return name;
  if (base.find(' ') != std::string_view::npos || ext.find(' ') != std::string_view::npos)
    return name;
  std::size_t n = base.size() + (ext.empty() ? 0 : 1 + ext.size());
  if (n == name.size()) return name;  // nothing to take away
  std::memcpy(buf, base.data(), base.size());
  if (!ext.empty()) {
    buf[base.size()] = '.';
    std::memcpy(buf + base.size() + 1, ext.data(), ext.size());
  }
  return {buf, n};
}

namespace {

// One field (name or extension) of a pattern against the same field of a name, both padded
// with blanks to the longer of the two.
bool field_match(std::string_view pat, std::string_view name) {
  std::size_t i = 0;
  for (; i < pat.size(); i++) {
    char p = pat[i];
    if (p == '*') return true;
    if (i >= name.size()) {
      if (p != '?' && p != ' ') return false;
      continue;
    }
    if (p == '?') continue;
    if (fold(static_cast<unsigned char>(p)) != fold(static_cast<unsigned char>(name[i])))
      return false;
  }
  for (; i < name.size(); i++)  // the rest of the name must be padding
    if (name[i] != ' ') return false;
  return true;
}

void split_ext(std::string_view s, std::string_view *base, std::string_view *ext) {
  std::size_t dot = s.rfind('.');
  *base = s.substr(0, dot);
  *ext = dot == std::string_view::npos ? std::string_view{} : s.substr(dot + 1);
}

}  // namespace

// The 8.3 rule applied to each name's own parts: a name that fits 8.3 is matched exactly as DOS
// would; a longer one is not cut first, so "*.HTML" finds "page.html" and "LONGNA*" finds
// "longname" (DOS would compare only the first 8 and 3 characters of each).
bool wild_match(std::string_view pat, std::string_view name) {
  std::string_view pb, pe, nb, ne;
  split_ext(pat, &pb, &pe);
  split_ext(name, &nb, &ne);
  return field_match(pb, nb) && field_match(pe, ne);
}

bool has_wild(std::string_view s) {
  for (char c : s)  // (find_first_of would call memchr for every character)
    if (c == '*' || c == '?') return true;
  return false;
}

void dos_fnsplit(const char *path, char *drive, char *dir, char *name, char *ext) {
  auto put = [](char *out, std::size_t cap, const char *s, std::size_t n) {
    if (!out) return;
    if (n > cap - 1) n = cap - 1;
    std::memcpy(out, s, n);
    out[n] = 0;
  };
  const char *p = path ? path : "";
  std::size_t len = std::strlen(p);
  std::size_t dl = 0;
  if (len >= 2 && p[1] == ':') dl = 2;
  put(drive, 3, p, dl);
  std::size_t cut = len;
  while (cut > dl && !issep(p[cut - 1])) cut--;
  put(dir, 81, p + dl, cut - dl);
  std::string_view last(p + cut, len - cut);
  // "." and ".." are directories, not names with an extension.
  std::size_t dot = (last == "." || last == "..") ? std::string_view::npos : last.rfind('.');
  if (dot == std::string_view::npos) {
    put(name, 9, last.data(), last.size());
    put(ext, 5, "", 0);
  } else {
    put(name, 9, last.data(), dot);
    put(ext, 5, last.data() + dot, last.size() - dot);
  }
}

void dos_plainname(const char *name, char *out, std::size_t outsz) {
  if (!out || outsz == 0) return;
  std::string_view n(name ? name : "");
  char buf[256];
  // Padding is blanks, or a dot with nothing after it: a name with neither, as nearly every
  // name of a board is, stands as it is.
  bool padded = !n.empty() && (n.back() == '.' || n.find(' ') != std::string_view::npos);
  std::string_view u = padded && n.size() <= sizeof buf ? dos_unpad(n, buf) : n;
  std::size_t k = std::min(u.size(), outsz - 1);
  std::memcpy(out, u.data(), k);
  out[k] = 0;
}
