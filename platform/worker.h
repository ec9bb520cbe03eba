// Threads of a run's own, fed by the thread that starts them through a ring of slots that every
// one of them reads: the feeder fills a slot and hands it on, each worker takes the slots in the
// order handed on, and a slot is filled again only once every worker is done with it. The feeder
// waits while the ring is full, so a run of any size holds no more than the ring.
// Not part of the door library's interface.
#pragma once

struct workers;

inline constexpr int workers_max = 4;

// Starts n workers (1 to workers_max); worker k calls fn(ctx[k], slot) for every slot handed on,
// slots numbered 0 to depth - 1, whose contents are the caller's. The workers take no signal: an
// ending signal reaches the thread that runs the program, and its handlers, as before. Null when
// the threads cannot be made; the caller then does the work itself.
workers *workers_start(int n, void (*fn)(void *ctx, int slot), void *const *ctx, int depth);
// The slot to fill next, once every worker is done with what it held last.
int workers_claim(workers *w);
// Hands the slot claimed last to every worker.
void workers_publish(workers *w);
// Waits until every worker has taken every slot handed on, ends the threads and frees w.
void workers_finish(workers *w);
