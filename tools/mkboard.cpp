// mkboard: builds a WWIV board (CONFIG.DAT, DIRS.DAT, the .DIR files, the files on disk and the
// user base) from a readable description, for the sample board and for test fixtures.
//
//   mkboard DESCRIPTION OUTDIR [--drive X=HOSTDIR]...
//
// The description holds one statement a line: a keyword and key=value pairs (see sample/board.txt).
// Errors are reported as "FILE:LINE: message" on standard error, exit status 2.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "records.h"

namespace fs = std::filesystem;

namespace {

// ---- Record fields by name ------------------------------------------------------------------

// t: text of `elem` bytes (several when the field is an array of texts); u/s: unsigned or signed
// integers of `elem` bytes (several when an array); c: an 8-bit character; f: a 32-bit float.
struct fdesc {
  const char *name;
  std::size_t off;
  // size / elem is the number of elements; setfield checks indexes and lists against it.
  std::size_t size;
  std::size_t elem;
  char kind;
};

// Derives a field's description from its declared type. A char array is one text, a
// two-dimensional one is an array of texts whose elem is the inner length, and a lone char is a
// character. One-byte numbers must therefore be declared signed char or unsigned char in the
// record.
template <class T>
constexpr fdesc mk(const char *name, std::size_t off) {
  using E = std::remove_all_extents_t<T>;
  // The char cases come before the test for unsigned types, because plain char is signed on some
  // platforms and unsigned on others.
  if constexpr (std::is_same_v<E, char> && std::rank_v<T> == 1)
    return {name, off, sizeof(T), sizeof(T), 't'};
  else if constexpr (std::is_same_v<E, char> && std::rank_v<T> == 2)
    return {name, off, sizeof(T), sizeof(std::remove_extent_t<T>), 't'};
  else if constexpr (std::is_same_v<E, char>)
    return {name, off, 1, 1, 'c'};
  else if constexpr (std::is_same_v<E, float>)
    return {name, off, sizeof(T), 4, 'f'};
  else if constexpr (std::is_unsigned_v<E>)
    return {name, off, sizeof(T), sizeof(E), 'u'};
  else
    return {name, off, sizeof(T), sizeof(E), 's'};
}

// Takes type and offset from the struct itself, so a table entry follows any change of layout; the
// field's name becomes the key used in the description.
#define F(rec, f) mk<decltype(rec::f)>(#f, offsetof(rec, f))

// A field can be set from the description just when it is listed in its table; the order of
// entries does not matter.
const fdesc config_fields[] = {
    F(configrec, newuserpw),       F(configrec, systempw),        F(configrec, msgsdir),
    F(configrec, gfilesdir),       F(configrec, datadir),         F(configrec, dloadsdir),
    F(configrec, ramdrive),        F(configrec, tempdir),         F(configrec, xmark),
    F(configrec, res449),          F(configrec, bbs_init_modem),  F(configrec, answer),
    F(configrec, connect_300),     F(configrec, connect_1200),    F(configrec, connect_2400),
    F(configrec, connect_9600),    F(configrec, connect_19200),   F(configrec, no_carrier),
    F(configrec, ring),            F(configrec, terminal),        F(configrec, systemname),
    F(configrec, systemphone),     F(configrec, sysopname),       F(configrec, executestr),
    F(configrec, newusersl),       F(configrec, newuserdsl),      F(configrec, maxwaiting),
    F(configrec, comport),         F(configrec, com_ISR),         F(configrec, primaryport),
    F(configrec, newuploads),      F(configrec, closedsystem),    F(configrec, systemnumber),
    F(configrec, baudrate),        F(configrec, com_base),        F(configrec, maxusers),
    F(configrec, newuser_restrict), F(configrec, sysconfig),      F(configrec, sysoplowtime),
    F(configrec, sysophightime),   F(configrec, executetime),     F(configrec, req_ratio),
    F(configrec, newusergold),     F(configrec, hangupphone),     F(configrec, pickupphone),
    F(configrec, netlowtime),      F(configrec, nethightime),     F(configrec, connect_300_a),
    F(configrec, connect_1200_a),  F(configrec, connect_2400_a),  F(configrec, connect_9600_a),
    F(configrec, connect_19200_a), F(configrec, beginday_c),      F(configrec, logon_c),
    F(configrec, userreclen),      F(configrec, waitingoffset),   F(configrec, inactoffset),
    F(configrec, newuser_c),       F(configrec, res5370),         F(configrec, dial_prefix),
    F(configrec, post_call_ratio), F(configrec, upload_c),        F(configrec, dszbatchdl),
    F(configrec, modem_type),      F(configrec, batchdir),        F(configrec, sysstatusoffset),
    F(configrec, network_type),    F(configrec, fuoffset),        F(configrec, fsoffset),
    F(configrec, fnoffset),        F(configrec, max_subs),        F(configrec, max_dirs),
    F(configrec, qscn_len),        F(configrec, email_storage_type), F(configrec, sysconfig1),
    F(configrec, res),
};

const fdesc dir_fields[] = {
    F(directoryrec, name), F(directoryrec, filename), F(directoryrec, path),
    F(directoryrec, dsl),  F(directoryrec, age),      F(directoryrec, dar),
    F(directoryrec, maxfiles), F(directoryrec, mask), F(directoryrec, type),
};

const fdesc file_fields[] = {
    F(uploadsrec, filename), F(uploadsrec, description), F(uploadsrec, date),
    F(uploadsrec, upby),     F(uploadsrec, filetype),    F(uploadsrec, numdloads),
    F(uploadsrec, ownersys), F(uploadsrec, ownerusr),    F(uploadsrec, mask),
    F(uploadsrec, daten),    F(uploadsrec, numbytes),    F(uploadsrec, gold),
};

const fdesc user_fields[] = {
    F(userrec, name),        F(userrec, realname),     F(userrec, callsign),
    F(userrec, phone),       F(userrec, dataphone),    F(userrec, street),
    F(userrec, city),        F(userrec, state),        F(userrec, country),
    F(userrec, zipcode),     F(userrec, pw),           F(userrec, laston),
    F(userrec, firston),     F(userrec, note),         F(userrec, macros),
    F(userrec, sex),         F(userrec, res_char),     F(userrec, age),
    F(userrec, inact),       F(userrec, comp_type),    F(userrec, defprot),
    F(userrec, defed),       F(userrec, screenchars),  F(userrec, screenlines),
    F(userrec, num_extended), F(userrec, optional_val), F(userrec, sl),
    F(userrec, dsl),         F(userrec, exempt),       F(userrec, colors),
    F(userrec, bwcolors),    F(userrec, votes),        F(userrec, illegal),
    F(userrec, waiting),     F(userrec, ontoday),      F(userrec, month),
    F(userrec, day),         F(userrec, year),         F(userrec, language),
    F(userrec, res_byte),    F(userrec, homeuser),     F(userrec, homesys),
    F(userrec, forwardusr),  F(userrec, forwardsys),   F(userrec, net_num),
    F(userrec, msgpost),     F(userrec, emailsent),    F(userrec, feedbacksent),
    F(userrec, fsenttoday1), F(userrec, posttoday),    F(userrec, etoday),
    F(userrec, ar),          F(userrec, dar),          F(userrec, restrict),
    F(userrec, ass_pts),     F(userrec, uploaded),     F(userrec, downloaded),
    F(userrec, lastrate),    F(userrec, logons),       F(userrec, emailnet),
    F(userrec, postnet),     F(userrec, deletedposts), F(userrec, chainsrun),
    F(userrec, gfilesread),  F(userrec, banktime),     F(userrec, homenet),
    F(userrec, res_short),   F(userrec, msgread),      F(userrec, uk),
    F(userrec, dk),          F(userrec, daten),        F(userrec, sysstatus),
    F(userrec, res804),      F(userrec, filepoints),   F(userrec, registered),
    F(userrec, expires),     F(userrec, res_long),     F(userrec, timeontoday),
    F(userrec, extratime),   F(userrec, timeon),       F(userrec, pos_account),
    F(userrec, neg_account), F(userrec, gold),         F(userrec, res_float),
    F(userrec, res_gp),
};

const fdesc smw_fields[] = {
    F(shortmsgrec, message), F(shortmsgrec, tosys), F(shortmsgrec, touser),
};

#undef F

// Compares names exactly, case included. The result points into the static table and is null for
// an unknown name.
template <std::size_t N>
const fdesc *findfield(const fdesc (&table)[N], const std::string &name) {
  for (const fdesc &d : table)
    if (name == d.name) return &d;
  return nullptr;
}

// ---- The description ------------------------------------------------------------------------

struct pair {
  std::string key;
  std::string value;
  // Matters for single characters: a quoted "5" stores the character, a bare 5 the number.
  bool quoted = false;
  bool bare = false;  // a word with no "=", such as the "free" of "smw free"
};

// Carries no position; main adds the line, from its own counter while reading and from board::line
// while writing.
struct failure {
  std::string msg;
};

[[noreturn]] void fail(const std::string &msg) { throw failure{msg}; }

int hexdigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits one line into its keyword and pairs; an empty keyword for a blank or comment line.
std::string tokenize(const std::string &line, std::vector<pair> &pairs) {
  std::size_t i = 0, n = line.size();
  // Counting the carriage return as a blank lets descriptions with CR LF line ends through.
  auto blank = [&](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  std::string keyword;
  bool first = true;
  // Each round takes one word. The line: dir name="A B" nodirfile gives the keyword dir, a quoted
  // pair with the value A B, and the bare pair nodirfile.
  for (;;) {
    while (i < n && blank(line[i])) ++i;
    // A # inside quoted text never gets here, as the value is consumed whole further down.
    if (i >= n || line[i] == '#') break;
    std::string key;
    while (i < n && !blank(line[i]) && line[i] != '=' && line[i] != '#' && line[i] != '"')
      key += line[i++];
    // The key is empty when the word starts with an equals sign or a quote. Blanks around the
    // equals sign end up here too: in name = x, name becomes a bare pair and the = is unexpected.
    if (key.empty()) fail(std::string("unexpected '") + line[i] + "'");
    if (first) {
      if (i < n && line[i] == '=') fail("a statement begins with a keyword");
      keyword = key;
      first = false;
      continue;
    }
    pair p;
    p.key = key;
    if (i >= n || line[i] != '=') {
      p.bare = true;
      pairs.push_back(p);
      continue;
    }
    ++i;
    if (i < n && line[i] == '"') {
      p.quoted = true;
      ++i;
      bool closed = false;
      while (i < n) {
        char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c != '\\') {
          p.value += c;
          continue;
        }
        if (i >= n) fail("a backslash ends the line inside a quoted text");
        char e = line[i];
        // DOS paths end in a backslash: "DATA\" closes the text when the quote ends the value.
        if (e == '"' && (i + 1 >= n || blank(line[i + 1]) || line[i + 1] == '#')) {
          // i still points at the quote, so the next round reads it as the closing one. An escaped
          // quote inside a text must therefore not be followed by a blank, a # or the line's end.
          p.value += '\\';
          continue;
        }
        ++i;
        // These letters win over path names: in C:\new the \n becomes a line feed, so such a
        // backslash has to be doubled.
        switch (e) {
          case '\\': p.value += '\\'; break;
          case '"': p.value += '"'; break;
          case 'n': p.value += '\n'; break;
          case 'r': p.value += '\r'; break;
          case 't': p.value += '\t'; break;
          case 'x': {
            // Two hex digits are needed: \x41 gives the byte 65, while \xyz keeps its backslash
            // and its letters.
            int h1 = i < n ? hexdigit(line[i]) : -1;
            int h2 = i + 1 < n ? hexdigit(line[i + 1]) : -1;
            if (h1 < 0 || h2 < 0) {  // not an escape: a path such as c:\xfer
              p.value += '\\';
              --i;
              break;
            }
            p.value += static_cast<char>(h1 * 16 + h2);
            i += 2;
            break;
          }
          default:  // C:\WWIV\ and the like: a backslash before any other byte is itself
            p.value += '\\';
            // Steps back onto the character after the backslash, so the next round adds it as
            // ordinary text.
            --i;
        }
      }
      if (!closed) fail("quoted text not closed");
      if (i < n && !blank(line[i]) && line[i] != '#') fail("a blank must follow a quoted text");
    } else {
      // A bare value ends at a blank or a #. Nothing after the equals sign gives an empty value,
      // which is not the same as a bare word.
      while (i < n && !blank(line[i]) && line[i] != '#') {
        if (line[i] == '"') fail("a quote inside a bare value");
        p.value += line[i++];
      }
    }
    pairs.push_back(p);
  }
  return keyword;
}

// Decimal, or hex with 0x, optionally negative; the whole text must be the number.
long long number(const std::string &key, const std::string &v) {
  std::size_t i = 0;
  bool neg = false;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) neg = v[i++] == '-';
  // Needs both characters of the prefix; 0x with no digits behind it then fails as not a number.
  bool hex = v.size() >= i + 2 && v[i] == '0' && (v[i + 1] == 'x' || v[i + 1] == 'X');
  if (hex) i += 2;
  if (i >= v.size()) fail(key + ": '" + v + "' is not a number");
  unsigned long long r = 0;
  for (; i < v.size(); ++i) {
    int d = hex ? hexdigit(v[i]) : (v[i] >= '0' && v[i] <= '9' ? v[i] - '0' : -1);
    if (d < 0) fail(key + ": '" + v + "' is not a number");
    r = r * (hex ? 16 : 10) + static_cast<unsigned>(d);
    // Checked after each digit: r is below 2^48 before the next step, so multiplying by 16 cannot
    // overflow 64 bits, and the result fits a signed long long with either sign.
    if (r > 0xFFFFFFFFFFFFull) fail(key + ": " + v + " is out of range");
  }
  long long s = static_cast<long long>(r);
  return neg ? -s : s;
}

// Writes the low byte first whatever the host's own order: 258 in two bytes becomes 02 01, and -1
// becomes FF FF.
void putint(std::uint8_t *at, std::size_t width, long long v) {
  for (std::size_t b = 0; b < width; ++b) at[b] = static_cast<std::uint8_t>(static_cast<unsigned long long>(v) >> (8 * b));
}

// Stores one value into a record's bytes. A key may name one element of an array field as
// "name[i]"; a numeric array also takes a comma-separated list from its first element.
template <std::size_t N>
bool setfield(const fdesc (&table)[N], std::vector<std::uint8_t> &rec, const pair &p) {
  // Returns false just for a key the table does not know, so that the caller can name the
  // statement in its message. Any other trouble throws through fail.
  std::string name = p.key;
  long index = -1;
  std::size_t lb = name.find('[');
  if (lb != std::string::npos) {
    if (name.back() != ']') fail(p.key + ": bad index");
    index = static_cast<long>(number(p.key, name.substr(lb + 1, name.size() - lb - 2)));
    name = name.substr(0, lb);
  }
  const fdesc *d = findfield(table, name);
  if (!d) return false;
  if (p.bare) fail(p.key + " needs a value");
  // An array of three texts of 81 bytes has size 243 and elem 81, which makes count 3. A plain
  // field has count 1.
  std::size_t count = d->size / d->elem;
  std::size_t start = 0;
  if (index >= 0) {
    if (static_cast<std::size_t>(index) >= count) fail(p.key + ": index out of range");
    start = static_cast<std::size_t>(index);
  }
  std::uint8_t *base = rec.data() + d->off;
  if (d->kind == 't') {
    if (count > 1 && index < 0) fail(p.key + ": name one text of the array as " + name + "[i]");
    // A text of the field's full width is kept without a NUL, for records that carry none.
    if (p.value.size() > d->elem)
      fail(p.key + ": text of " + std::to_string(p.value.size()) + " bytes is longer than the field (" +
           std::to_string(d->elem) + ")");
    std::uint8_t *at = base + start * d->elem;
    // Clears the whole field first, so a shorter text given later for the same key leaves no rest
    // of the longer one.
    std::memset(at, 0, d->elem);
    std::memcpy(at, p.value.data(), p.value.size());
    return true;
  }
  if (d->kind == 'c') {
    // For a character field "M" and 77 store the same byte. The bare form takes -128 to 255, so a
    // value can be written as signed or unsigned.
    if (p.quoted) {
      if (p.value.size() != 1) fail(p.key + ": one character");
      base[0] = static_cast<std::uint8_t>(p.value[0]);
    } else {
      long long v = number(p.key, p.value);
      if (v < -128 || v > 255) fail(p.key + ": " + p.value + " is out of range");
      base[0] = static_cast<std::uint8_t>(v);
    }
    return true;
  }
  if (d->kind == 'f') {
    char *end = nullptr;
    float f = std::strtof(p.value.c_str(), &end);
    // strtof stops at the first character it cannot use; anything left over, as in 1.5x, is
    // refused.
    if (p.value.empty() || *end) fail(p.key + ": '" + p.value + "' is not a number");
    std::memcpy(base, &f, 4);
    return true;
  }
  std::vector<std::string> items;
  {
    std::string cur;
    for (char c : p.value) {
      if (c == ',') {
        items.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    // The last item has no comma after it. An empty value or a doubled comma yields an empty item,
    // which number() then refuses.
    items.push_back(cur);
  }
  // Counts from the start index: in an array of 5, a list beginning at [3] may hold two values.
  if (items.size() > count - start) fail(p.key + ": too many values");
  // For a 2-byte field umax is 65535 and smin -32768. A signed field thus takes -32768 to 65535,
  // where 65535 and -1 store the same bytes, and an unsigned one 0 to 65535.
  unsigned bits = static_cast<unsigned>(d->elem * 8);
  long long umax = bits >= 64 ? -1 : static_cast<long long>((1ull << bits) - 1);
  long long smin = -static_cast<long long>(1ull << (bits - 1));
  for (std::size_t k = 0; k < items.size(); ++k) {
    long long v = number(p.key, items[k]);
    // A signed field also takes its bit pattern (0xFFFF for -1); an unsigned one no sign.
    if (v > umax || v < (d->kind == 's' ? smin : 0)) fail(p.key + ": " + items[k] + " is out of range");
    putint(base + (start + k) * d->elem, d->elem, v);
  }
  return true;
}

// ---- The board in memory ----------------------------------------------------------------------

struct entry {
  // Holds the record exactly as it will stand in the .DIR file.
  std::vector<std::uint8_t> rec;
  std::string disk = "yes";  // yes, no, or a byte count
  std::string diskname;      // the spelling on disk, when not the record's
  int line = 0;
};

struct dirdef {
  std::vector<std::uint8_t> rec;
  // Leaves out the .DIR file alone: the directory still gets its record in DIRS.DAT, and its files
  // are still created on disk.
  bool nodirfile = false;
  std::vector<entry> files;
  int line = 0;
};

struct userdef {
  long number = 0;
  std::vector<std::uint8_t> rec;
  // The user is written to USER.LST but gets no entry in NAMES.LST.
  bool noindex = false;
};

struct rawdef {
  std::string path;
  std::vector<std::uint8_t> bytes;
  bool append = false;
  int line = 0;
};

// statement() fills this and writeboard() turns it into files. Since writing starts after the
// whole description has been read, a mistake in a statement leaves the output folder untouched.
struct board {
  // Starts zeroed, so a field the description does not mention is stored as 0 or an empty text.
  std::vector<std::uint8_t> config = std::vector<std::uint8_t>(sizeof(configrec));
  std::vector<dirdef> dirs;
  std::vector<userdef> users;
  std::vector<std::vector<std::uint8_t>> smws;
  std::vector<rawdef> raws;
  // Set by users in config, by any user and by any smw. It makes writeboard write USER.LST,
  // NAMES.LST and SMW.DAT, even if they are empty.
  bool userbase = false;
  std::map<char, std::string> drives;
  std::string outdir;
  int line = 0;  // the statement being written out, for messages
};

// Stops at the first NUL or at the field's width, because a text that fills its field is stored
// without a NUL.
std::string textof(const std::vector<std::uint8_t> &rec, std::size_t off, std::size_t width) {
  std::string s(reinterpret_cast<const char *>(rec.data() + off), width);
  std::size_t nul = s.find('\0');
  return nul == std::string::npos ? s : s.substr(0, nul);
}

// A DOS path of the description on the host: relative ones under OUTDIR, X:... under the folder
// given for drive X (a leading backslash with no drive is drive C's root).
std::string hostpath(const board &b, const std::string &dos) {
  // With the output folder out and drive C given as /c, DATA\USER.LST becomes out/DATA/USER.LST
  // and C:\DL\A.ZIP becomes /c/DL/A.ZIP. Backslashes turn into slashes and the letters keep their
  // case.
  std::string rest = dos;
  std::string root = b.outdir;
  if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) {
    char d = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
    auto it = b.drives.find(d);
    if (it == b.drives.end()) fail("path '" + dos + "' is on drive " + d + ": but no --drive " + d + "=HOSTDIR was given");
    root = it->second;
    rest = rest.substr(2);
  } else if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) {
    auto it = b.drives.find('C');
    if (it == b.drives.end()) fail("path '" + dos + "' is rooted on drive C: but no --drive C=HOSTDIR was given");
    root = it->second;
  }
  std::string out = root;
  for (char c : rest) out += c == '\\' ? '/' : c;
  // Roots carry no trailing slash, so one is put in when the rest does not bring its own, as for
  // DATA\X or C:X.
  if (!rest.empty() && rest[0] != '\\' && rest[0] != '/') out.insert(root.size(), "/");
  return out;
}

void writehost(const std::string &path, const std::vector<std::uint8_t> &bytes, bool append) {
  fs::path p(path);
  std::error_code ec;
  // An error here is not looked at, because opening the file just below would then fail and report
  // it.
  if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
  std::ofstream f(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  if (!f) fail("cannot write " + path);
  f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  f.close();
  // Checked again after closing, since buffered bytes may reach the disk, and fail to, no sooner
  // than that.
  if (!f) fail("cannot write " + path);
}

void statement(board &b, const std::string &keyword, const std::vector<pair> &pairs, int line) {
  // A switch is on when named alone or given any value but 0 and no.
  auto flag = [](const pair &p) { return p.bare || (p.value != "0" && p.value != "no"); };
  if (keyword == "config") {
    for (const pair &p : pairs) {
      if (p.key == "users") {
        // Once on, it stays on: users=0 does not undo an earlier user, smw or users=1.
        b.userbase = b.userbase || flag(p);
        continue;
      }
      if (!setfield(config_fields, b.config, p)) fail("config has no field '" + p.key + "'");
    }
    // A drive without a host folder is reported here, on the line that names it.
    (void)hostpath(b, textof(b.config, offsetof(configrec, datadir), 81) + "DIRS.DAT");
  } else if (keyword == "dir") {
    dirdef d;
    d.rec.assign(sizeof(directoryrec), 0);
    d.line = line;
    for (const pair &p : pairs) {
      if (p.key == "nodirfile") {
        d.nodirfile = flag(p);
        continue;
      }
      if (!setfield(dir_fields, d.rec, p)) fail("dir has no field '" + p.key + "'");
    }
    (void)hostpath(b, textof(d.rec, offsetof(directoryrec, path), 81));
    b.dirs.push_back(std::move(d));
  } else if (keyword == "file") {
    // A file belongs to the dir statement most recently read, so the order of lines matters.
    if (b.dirs.empty()) fail("file before any dir");
    entry e;
    e.rec.assign(sizeof(uploadsrec), 0);
    e.line = line;
    // Works on a copy, since the short keys name, desc and bytes are replaced by the record's
    // field names; later messages show the field name.
    for (pair p : pairs) {
      if (p.key == "disk") {
        // Called for its check alone, so a bad count is reported while reading. The range is
        // tested when the file is written.
        if (p.value != "yes" && p.value != "no") (void)number(p.key, p.value);
        e.disk = p.value;
        continue;
      }
      if (p.key == "diskname") {
        e.diskname = p.value;
        continue;
      }
      if (p.key == "name") p.key = "filename";
      else if (p.key == "desc") p.key = "description";
      else if (p.key == "bytes") p.key = "numbytes";
      if (!setfield(file_fields, e.rec, p)) fail("file has no field '" + p.key + "'");
    }
    b.dirs.back().files.push_back(std::move(e));
  } else if (keyword == "user") {
    userdef u;
    u.rec.assign(sizeof(userrec), 0);
    bool numbered = false;
    for (const pair &p : pairs) {
      if (p.key == "number") {
        u.number = static_cast<long>(number(p.key, p.value));
        // The index stores the number in 16 bits, hence the limit. 0 is allowed and fills record
        // 0.
        if (u.number < 0 || u.number > 65535) fail("number: " + p.value + " is out of range");
        numbered = true;
        continue;
      }
      if (p.key == "noindex") {
        u.noindex = flag(p);
        continue;
      }
      if (!setfield(user_fields, u.rec, p)) fail("user has no field '" + p.key + "'");
    }
    // Needs a flag of its own, because 0 is a valid number and cannot stand for a missing one.
    if (!numbered) fail("user needs number=");
    b.users.push_back(std::move(u));
    b.userbase = true;
  } else if (keyword == "smw") {
    std::vector<std::uint8_t> rec(sizeof(shortmsgrec), 0);
    for (const pair &p : pairs) {
      // The word free sets nothing: alone on the line it leaves a zeroed record that still takes
      // its place in SMW.DAT.
      if (p.bare && p.key == "free") continue;
      if (!setfield(smw_fields, rec, p)) fail("smw has no field '" + p.key + "'");
    }
    b.smws.push_back(std::move(rec));
    b.userbase = true;
  } else if (keyword == "raw") {
    rawdef r;
    r.line = line;
    bool pathgiven = false;
    for (const pair &p : pairs) {
      if (p.key == "path") {
        r.path = p.value;
        pathgiven = true;
      } else if (p.key == "hex") {
        // hi is the first digit of a byte, or -1 between bytes. Separators may stand just between
        // whole bytes: 4D 41 and 4D41 give the same two bytes, 4 D is refused.
        int hi = -1;
        for (char c : p.value) {
          if (c == ' ' || c == '\t' || c == ',') {
            if (hi >= 0) fail("hex: odd number of digits");
            continue;
          }
          int d = hexdigit(c);
          if (d < 0) fail(std::string("hex: '") + c + "' is not a hex digit");
          if (hi < 0) {
            hi = d;
          } else {
            r.bytes.push_back(static_cast<std::uint8_t>(hi * 16 + d));
            hi = -1;
          }
        }
        if (hi >= 0) fail("hex: odd number of digits");
      } else if (p.key == "append") {
        r.append = flag(p);
      } else {
        fail("raw has no key '" + p.key + "'");
      }
    }
    if (!pathgiven) fail("raw needs path=");
    (void)hostpath(b, r.path);
    b.raws.push_back(std::move(r));
  } else {
    fail("unknown statement '" + keyword + "'");
  }
}

void writeboard(board &b) {
  const std::string datadir = textof(b.config, offsetof(configrec, datadir), 81);
  std::error_code ec;
  fs::create_directories(b.outdir, ec);
  if (!fs::is_directory(b.outdir)) fail("cannot create " + b.outdir);
  writehost(b.outdir + "/CONFIG.DAT", b.config, false);

  std::vector<std::uint8_t> dirsdat;
  std::map<std::string, std::vector<std::uint8_t>> dirfiles;  // host path -> bytes
  // The map sorts by path, so this list keeps the order in which the directories first appeared.
  std::vector<std::string> order;
  for (dirdef &d : b.dirs) {
    b.line = d.line;
    dirsdat.insert(dirsdat.end(), d.rec.begin(), d.rec.end());
    const std::string dirpath = textof(d.rec, offsetof(directoryrec, path), 81);
    if (!d.nodirfile) {
      std::string fn = textof(d.rec, offsetof(directoryrec, filename), 9);
      std::string host = hostpath(b, datadir + fn + ".DIR");
      auto it = dirfiles.find(host);
      if (it == dirfiles.end()) {
        // Made on first sight with one zeroed record, so the entries start at record 1.
        // Directories whose filename leads to the same host path share one file, and the later
        // one's entries are appended.
        it = dirfiles.emplace(host, std::vector<std::uint8_t>(sizeof(uploadsrec), 0)).first;
        order.push_back(host);
      }
      for (const entry &e : d.files) it->second.insert(it->second.end(), e.rec.begin(), e.rec.end());
    }
    for (const entry &e : d.files) {
      b.line = e.line;
      if (e.disk == "no") continue;
      std::string name = e.diskname.empty() ? textof(e.rec, offsetof(uploadsrec, filename), 13) : e.diskname;
      // Path and name are joined as they stand, so the path has to end in a backslash: DL and
      // A.ZIP would give DLA.ZIP. The same holds for datadir.
      std::string host = hostpath(b, dirpath + name);
      std::vector<std::uint8_t> bytes;
      // With disk=yes the bytes stay empty and a file of length 0 is made; disk=300 makes one of
      // 300 x's.
      if (e.disk != "yes") {
        long long n = number("disk", e.disk);
        if (n < 0 || n > (1ll << 30)) fail("disk: " + e.disk + " is out of range");
        bytes.assign(static_cast<std::size_t>(n), 'x');
      }
      writehost(host, bytes, false);
    }
  }
  // What follows belongs to no single statement, and 0 makes main leave the line out of its
  // message.
  b.line = 0;
  writehost(hostpath(b, datadir + "DIRS.DAT"), dirsdat, false);
  for (const std::string &p : order) writehost(p, dirfiles[p], false);

  if (b.userbase) {
    const configrec *cfg = reinterpret_cast<const configrec *>(b.config.data());
    std::int16_t len16;
    // Copied out bytewise, because the configuration is held as a plain byte buffer.
    std::memcpy(&len16, &cfg->userreclen, 2);
    // Records without a userreclen are laid out at the full record size.
    std::size_t reclen = len16 > 0 ? static_cast<std::size_t>(len16) : sizeof(userrec);
    std::vector<std::uint8_t> userlst, names;
    for (const userdef &u : b.users) {
      // A user's place follows from the number, not from the order of statements: user 2 with
      // 1024-byte records goes to byte 2048 and the list grows to 3072. Numbers skipped stay
      // zeroed records, and a number given twice keeps the later user.
      std::size_t at = static_cast<std::size_t>(u.number) * reclen;
      if (userlst.size() < at + reclen) userlst.resize(at + reclen, 0);
      // A shorter reclen, such as 700, cuts the record off; a longer one gets zeros behind it.
      std::size_t n = reclen < sizeof(userrec) ? reclen : sizeof(userrec);
      std::memcpy(userlst.data() + at, u.rec.data(), n);
      std::memset(userlst.data() + at + n, 0, reclen - n);
      // Bit 0 of inact marks a deleted user, who stays out of the index as noindex users do.
      if (u.noindex || (u.rec[offsetof(userrec, inact)] & 1)) continue;
      smalrec s{};
      std::memcpy(s.name, u.rec.data() + offsetof(userrec, name), sizeof s.name);
      s.number = static_cast<std::uint16_t>(u.number);
      const auto *sp = reinterpret_cast<const std::uint8_t *>(&s);
      // Entries stand in the order of the user statements; they are not sorted by name.
      names.insert(names.end(), sp, sp + sizeof s);
    }
    std::vector<std::uint8_t> smw;
    for (const auto &r : b.smws) smw.insert(smw.end(), r.begin(), r.end());
    writehost(hostpath(b, datadir + "USER.LST"), userlst, false);
    writehost(hostpath(b, datadir + "NAMES.LST"), names, false);
    writehost(hostpath(b, datadir + "SMW.DAT"), smw, false);
  }
  // Comes last so that a raw line can replace or, with append, extend any file made above, or
  // supply a single one the board would otherwise lack.
  for (const rawdef &r : b.raws) {
    b.line = r.line;
    writehost(hostpath(b, r.path), r.bytes, r.append);
  }
}

}  // namespace

int main(int argc, char *argv[]) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: mkboard DESCRIPTION OUTDIR [--drive X=HOSTDIR]...\n");
    return 2;
  }
  board b;
  // hostpath adds its own slash after the root, so trailing ones are dropped below; a lone / is
  // kept.
  b.outdir = argv[2];
  while (b.outdir.size() > 1 && b.outdir.back() == '/') b.outdir.pop_back();
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    std::string v;
    // Takes the folder from the next argument; the other accepted form is --drive=X=HOSTDIR, whose
    // prefix is 8 characters long.
    if (a == "--drive" && i + 1 < argc) v = argv[++i];
    else if (a.rfind("--drive=", 0) == 0) v = a.substr(8);
    else {
      std::fprintf(stderr, "mkboard: unknown argument '%s'\n", argv[i]);
      return 2;
    }
    // Three characters are the least, as in C=d, so an empty folder is refused.
    if (v.size() < 3 || v[1] != '=' || !std::isalpha(static_cast<unsigned char>(v[0]))) {
      std::fprintf(stderr, "mkboard: --drive wants X=HOSTDIR, not '%s'\n", v.c_str());
      return 2;
    }
    std::string host = v.substr(2);
    while (host.size() > 1 && host.back() == '/') host.pop_back();
    // Stored in upper case because hostpath looks drives up that way. A drive given twice keeps
    // the last folder.
    b.drives[static_cast<char>(std::toupper(static_cast<unsigned char>(v[0])))] = host;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "mkboard: cannot read %s\n", argv[1]);
    return 2;
  }
  std::string line;
  int lineno = 0;
  // Reading and writing are caught apart because the line to report differs: here it is the line
  // just read, later the statement that b.line points to.
  try {
    while (std::getline(in, line)) {
      ++lineno;
      std::vector<pair> pairs;
      std::string keyword = tokenize(line, pairs);
      // Blank and comment lines still count in lineno, so messages agree with what an editor
      // shows.
      if (keyword.empty()) continue;
      statement(b, keyword, pairs, lineno);
    }
  } catch (const failure &f) {
    std::fprintf(stderr, "%s:%d: %s\n", argv[1], lineno, f.msg.c_str());
    return 2;
  }
  try {
    writeboard(b);
  } catch (const failure &f) {
    // A line of 0 means the failure is tied to no statement, such as an output folder that cannot
    // be created.
    if (b.line > 0) std::fprintf(stderr, "%s:%d: %s\n", argv[1], b.line, f.msg.c_str());
    else std::fprintf(stderr, "%s: %s\n", argv[1], f.msg.c_str());
    return 2;
  }
  return 0;
}
