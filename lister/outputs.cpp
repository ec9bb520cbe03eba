// The optional outputs' table, and the run's set of files: each file is built beside the one it
// replaces, and all of them are put in place together once every one is complete, so a failed
// or interrupted run keeps the old files.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lister.h"
#include "listings.h"
#include "platform.h"

// ---- The optional outputs: one row each ----

extern const listingops html_ops, json_ops, filesbbs_ops;  // html.cpp, json.cpp, filesbbs.cpp

const outputkind outputkinds[] = {
    {'W', "ALLFILES.HTM", false, "web page",
     "/Wsss or -Wsss: Also a web page, named sss. Default is 'ALLFILES.HTM'.\r\n", &html_ops},
    {'J', "ALLFILES.JSON", false, "JSON",
     "/Jsss or -Jsss: Also a JSON listing, named sss. Default is 'ALLFILES.JSON'.\r\n", &json_ops},
    {'B', "FILESBBS", true, "FILES.BBS",
     "/Bsss or -Bsss: Also FILES.BBS lists in folder sss. Default is 'FILESBBS'.\r\n", &filesbbs_ops},
};
const int outputkinds_n = sizeof outputkinds / sizeof outputkinds[0];
// The run's switches and outputs are kept in arrays of this many.
static_assert(sizeof outputkinds / sizeof outputkinds[0] <= outputkinds_max);

const outputkind *outputkind_of(char c) {
  for (const outputkind &k : outputkinds)
    if (k.letter == c) return &k;
  return nullptr;
}

// ---- The run's set of files ----

namespace {

// Room for one more file; false when there is none to be had.
bool room(outset &s) {
  if (s.n < s.cap) return true;
  int cap = s.cap ? s.cap * 2 : 8;
  auto *grown = static_cast<outfile *>(std::realloc(s.files, sizeof(outfile) * static_cast<std::size_t>(cap)));
  if (!grown) {
    s.err = ENOMEM;
    return false;
  }
  s.files = grown;
  s.cap = cap;
  return true;
}

outfile *fileof(outset &s, std::FILE *f) {
  for (int k = 0; k < s.n; ++k)
    if (s.files[k].f == f) return &s.files[k];
  return nullptr;
}

// Flushes and closes a file's stream: 0, or the cause of its failure.
int closed(outfile &o) {
  if (!o.f) return 0;
  bool bad = std::fflush(o.f) != 0;
  bad = std::ferror(o.f) != 0 || bad;
  bad = std::fclose(o.f) != 0 || bad;
  o.f = nullptr;
  return bad ? (dos_errno() ? dos_errno() : EIO) : 0;
}

}  // namespace

std::FILE *set_open(outset &s, int owner, const char *path, bool binary) {
  s.err = 0;
  if (std::strlen(path) >= sizeof s.files[0].path) {
    s.err = ENAMETOOLONG;
    return nullptr;
  }
  if (!room(s)) return nullptr;
  int mode = binary ? dos_o_binary : 0;
  int id = -1, h = dos_stage_open(path, mode, &id);
  // Another run holds the old file: wait for it a while, as every shared open does.
  for (int tries = 1; h < 0 && dos_errno() == EACCES && tries < 100; ++tries) {
    delay_ms(10);
    h = dos_stage_open(path, mode, &id);
  }
  if (h < 0) {
    s.err = dos_errno();
    return nullptr;
  }
  std::FILE *f = dos_fdopen(h, binary ? "wb" : "wt");
  if (!f) {
    s.err = dos_errno() ? dos_errno() : ENOMEM;
    dos_close(h);
    dos_stage_drop(id);
    return nullptr;
  }
  outfile &o = s.files[s.n++];
  std::snprintf(o.path, sizeof o.path, "%s", path);
  o.f = f;
  o.stage = id;
  o.owner = owner;
  return f;
}

std::FILE *set_scratch(outset &s, int owner) {
  s.err = 0;
  if (!room(s)) return nullptr;
  std::FILE *f = dos_scratch();
  if (!f) {
    s.err = dos_errno() ? dos_errno() : EIO;
    return nullptr;
  }
  outfile &o = s.files[s.n++];
  o.path[0] = 0;
  o.f = f;
  o.stage = -1;
  o.owner = owner;
  return f;
}

int set_complete(outset &s, std::FILE *f) {
  outfile *o = fileof(s, f);
  if (!o) return EBADF;
  int err = closed(*o);
  if (!err && o->stage >= 0 && dos_stage_done(o->stage) != 0) err = dos_errno() ? dos_errno() : EIO;
  return err;
}

int set_finish(outset &s, bool put) {
  int failure = 0;
  s.bad = -1;
  if (!put) {
    set_drop(s);
    return 0;
  }
  // A full disk or an error at close shows here, not as an output reported made; so does one of
  // the disk itself, as the file's own.
  for (int k = 0; k < s.n; ++k) {
    int err = closed(s.files[k]);
    if (!err && !failure && s.files[k].stage >= 0 && dos_stage_sync(s.files[k].stage) != 0)
      err = dos_errno() ? dos_errno() : EIO;
    if (err && !failure && s.files[k].stage >= 0) {
      failure = err;
      s.bad = s.files[k].owner;
    }
  }
  int *ids = s.n ? static_cast<int *>(std::malloc(sizeof(int) * static_cast<std::size_t>(s.n))) : nullptr;
  int n = 0;
  for (int k = 0; k < s.n; ++k)
    if (s.files[k].stage >= 0) {
      if (ids) ids[n] = s.files[k].stage;
      ++n;
    }
  if (!failure && n && !ids) failure = ENOMEM;
  if (!failure && n && dos_stage_commit(ids, n) != 0) {
    failure = dos_errno() ? dos_errno() : EIO;
    s.bad = s.files[0].owner;  // the set as a whole: named as its first file
  }
  std::free(ids);
  if (failure) set_drop(s);  // committed ones are gone already
  std::free(s.files);
  s.files = nullptr;
  s.n = s.cap = 0;
  return failure;
}

void set_drop(outset &s) {
  for (int k = 0; k < s.n; ++k) {
    outfile &o = s.files[k];
    if (o.f) std::fclose(o.f);
    o.f = nullptr;
    if (o.stage >= 0) dos_stage_drop(o.stage);
  }
  std::free(s.files);
  s.files = nullptr;
  s.n = s.cap = 0;
}
