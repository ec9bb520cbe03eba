// The run's outputs: each file is built beside the one it replaces, and all of them are put in
// place together once every one is complete, so a failed or interrupted run keeps the old files.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lister.h"
#include "platform.h"

std::FILE *output_open(outputs &set, const char *path, bool binary) {
  set.err = 0;
  if (set.n >= outputs_max || std::strlen(path) >= sizeof set.o[0].path) {
    set.err = set.n >= outputs_max ? EMFILE : ENAMETOOLONG;
    return nullptr;
  }
  int mode = binary ? dos_o_binary : 0;
  int id = -1, h = dos_stage_open(path, mode, &id);
  // Another run holds the old file: wait for it a while, as every shared open does.
  for (int tries = 1; h < 0 && dos_errno() == EACCES && tries < 100; ++tries) {
    delay_ms(10);
    h = dos_stage_open(path, mode, &id);
  }
  if (h < 0) {
    set.err = dos_errno();
    return nullptr;
  }
  std::FILE *f = dos_fdopen(h, binary ? "wb" : "wt");
  if (!f) {
    set.err = dos_errno() ? dos_errno() : ENOMEM;
    dos_close(h);
    dos_stage_drop(id);
    return nullptr;
  }
  output &o = set.o[set.n++];
  std::snprintf(o.path, sizeof o.path, "%s", path);
  o.f = f;
  o.stage = id;
  o.err = 0;
  return f;
}

void output_complete(output &o) {
  int err = std::fflush(o.f) != 0 || std::ferror(o.f) ? (dos_errno() ? dos_errno() : EIO) : 0;
  if (!err && dos_stage_sync(o.stage) != 0) err = dos_errno() ? dos_errno() : EIO;
  if (err && !o.err) o.err = err;
}

int outputs_finish(outputs &set, bool put) {
  int failure = 0;
  set.bad = -1;
  auto note = [&](bool failed, int k) {
    if (failed && !failure) {
      failure = dos_errno() ? dos_errno() : EIO;
      set.bad = k;
    }
  };
  for (int k = 0; k < set.n && !failure; ++k)
    if (set.o[k].err) {
      failure = set.o[k].err;
      set.bad = k;
    }
  if (!put) {
    outputs_drop(set);
    return failure;
  }
  // A full disk or an error at close shows here, not as an output reported made.
  for (int k = 0; k < set.n; ++k) {
    output &o = set.o[k];
    note(std::fflush(o.f) != 0, k);
    note(std::ferror(o.f) != 0, k);
    note(std::fclose(o.f) != 0, k);
    o.f = nullptr;
  }
  int ids[outputs_max];
  for (int k = 0; k < set.n; ++k) ids[k] = set.o[k].stage;
  if (!failure && dos_stage_commit(ids, set.n) != 0) failure = dos_errno() ? dos_errno() : EIO;
  if (failure)
    for (int k = 0; k < set.n; ++k) dos_stage_drop(ids[k]);  // committed ones are gone already
  set.n = 0;
  return failure;
}

void outputs_drop(outputs &set) {
  for (int k = 0; k < set.n; ++k) {
    output &o = set.o[k];
    if (o.f) std::fclose(o.f);
    o.f = nullptr;
    dos_stage_drop(o.stage);
  }
  set.n = 0;
}
