// The run's worker threads, made through the system-call table (a test can refuse them), and the
// ring that feeds them. The ring's state is guarded by one mutex; the slots' contents are not
// touched under it: a slot belongs to the feeder from its claim to its publish, and to the
// workers from then until the last of them is done with it.
#include "worker.h"

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <new>

#include "syscalls.h"

struct workers {
  std::mutex m;
  std::condition_variable more[workers_max];  // slots for that worker, or the end
  std::condition_variable room;               // a worker done with a slot
  long head = 0;                  // slots handed on so far
  long next[workers_max] = {};    // the next slot each worker takes (counted like head)
  bool asleep[workers_max] = {};  // waiting for slots
  bool ending = false;
  int n = 0, depth = 0;
  void (*fn)(void *, int) = nullptr;
  void *ctx[workers_max] = {};
  pthread_t t[workers_max] = {};
  bool started[workers_max] = {};
  struct which {
    workers *w;
    int k;
  } who[workers_max] = {};
};

namespace {

void run(workers *w, int k) {
  std::unique_lock<std::mutex> lock(w->m);
  for (;;) {
    while (w->next[k] == w->head && !w->ending) {
      w->asleep[k] = true;
      w->more[k].wait(lock);
      w->asleep[k] = false;
    }
    if (w->next[k] == w->head) return;  // ending, and nothing left
    int slot = static_cast<int>(w->next[k] % w->depth);
    lock.unlock();
    w->fn(w->ctx[k], slot);
    lock.lock();
    ++w->next[k];
    w->room.notify_one();
  }
}

void *entry(void *arg) {
  auto *who = static_cast<workers::which *>(arg);
  run(who->w, who->k);
  return nullptr;
}

void stop(workers *w) {
  {
    std::lock_guard<std::mutex> lock(w->m);
    w->ending = true;
  }
  for (int k = 0; k < w->n; ++k) w->more[k].notify_one();
  for (int k = 0; k < w->n; ++k)
    if (w->started[k]) pthread_join(w->t[k], nullptr);
}

}  // namespace

workers *workers_start(int n, void (*fn)(void *ctx, int slot), void *const *ctx, int depth) {
  if (n < 1 || n > workers_max || depth < 1) return nullptr;
  auto *w = new (std::nothrow) workers;
  if (!w) return nullptr;
  w->n = n;
  w->depth = depth;
  w->fn = fn;
  for (int k = 0; k < n; ++k) w->ctx[k] = ctx[k];
  // A new thread starts with its maker's signal mask: every signal blocked while they are made.
  sigset_t all, old;
  sigfillset(&all);
  os_sigprocmask(SIG_BLOCK, &all, &old);
  bool made = true;
  for (int k = 0; k < n && made; ++k) {
    w->who[k] = {w, k};
    made = w->started[k] = os_thread(&w->t[k], entry, &w->who[k]) == 0;
  }
  os_sigprocmask(SIG_SETMASK, &old, nullptr);
  if (!made) {
    stop(w);
    delete w;
    return nullptr;
  }
  return w;
}

int workers_claim(workers *w) {
  std::unique_lock<std::mutex> lock(w->m);
  auto oldest = [&] {
    long least = w->head;
    for (int k = 0; k < w->n; ++k)
      if (w->next[k] < least) least = w->next[k];
    return least;
  };
  w->room.wait(lock, [&] { return w->head - oldest() < w->depth; });
  return static_cast<int>(w->head % w->depth);
}

void workers_publish(workers *w) {
  // A worker that has caught up is woken only once half the ring waits for it: each wake costs
  // the feeder a system call and often a switch, and a slot at a time would cost one a slot.
  std::lock_guard<std::mutex> lock(w->m);
  ++w->head;
  long half = w->depth > 1 ? w->depth / 2 : 1;
  for (int k = 0; k < w->n; ++k)
    if (w->asleep[k] && w->head - w->next[k] >= half) w->more[k].notify_one();
}

void workers_finish(workers *w) {
  if (!w) return;
  stop(w);
  delete w;
}
