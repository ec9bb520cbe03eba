// A filesystem in memory, put in place of the file entries of the platform's system-call table, so
// that a fuzz target runs the lister's whole walk (opens, locks, reads, listings, the staged
// output and its rename) without touching the disk, thousands of times a second.
//
// Every path names a node in memory; nothing reaches the host's files, so whatever a fuzzed path
// climbs to with ".." stays here. Descriptors of this filesystem start at `memfs_fd0`; lower ones
// are the host's (standard output) and pass through. The process is taken to be root: permission
// bits are kept and reported but never refuse an open, as on the host for root. Locks are flock's:
// one per open file description, shared or exclusive, and two opens in this process conflict.
// Directory times advance with every change, so the platform's listing cache notices them.
//
// Built apart from the fuzz targets, without their coverage instrumentation: the harness's own
// branches are no news about the lister, and would cost a third of the run.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace memfs {

// Puts the filesystem in place of the table's file entries, with `cwd` as the current folder.
void install(const std::string &cwd);
// A folder and the folders above it.
void mkdirs(const std::string &path);
// A file with these contents, made or replaced.
void put(const std::string &path, const void *p, std::size_t n);
// The contents of a file, and whether it is there.
bool get(const std::string &path, std::string &out);
// Descriptors of this filesystem still open.
std::size_t open_fds();
// Every file's path, sorted.
std::vector<std::string> files();
// Everything but the root removed, open descriptors dropped.
void clear();
// Whether a folder makes unnamed files (open_unnamed, named later through /proc/self/fd, as on
// ext4), or refuses them (as NFS does), so that a staged output takes a hidden name of its own.
void unnamed_files(bool on);

}  // namespace memfs
